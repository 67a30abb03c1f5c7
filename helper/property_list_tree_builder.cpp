/*
 * Turns the events of an XML reader into a property-list tree: containers are linked in as they
 * open, scalars once their end tag shows that all their text has come. path_ holds the open plist,
 * dict and array elements, while parent_ points at the container being filled. A refusal or a
 * complete first value changes status_, and from then on events are ignored. start() has to
 * precede each list, and tree() hands the result over after the last event or throws.
 */
#include "helper/property_list_tree_builder.h"

#include <array>
#include <utility>

#include "helper/property_list_errors.h"

namespace helper {

void PropertyListTreeBuilder::start(std::size_t listSize) {
  status_ = Status::reading;
  root_.reset();
  parent_ = nullptr;
  path_.clear();
  hasContent_ = false;
  hasKey_ = false;
  inScalar_ = false;
  data_.reserveFor(listSize);
}

PropertyListTreeBuilder::Element PropertyListTreeBuilder::elementNamed(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Element>, 11> kElements = {{
      {"plist", Element::plist},
      {"dict", Element::dict},
      {"array", Element::array},
      {"key", Element::key},
      {"string", Element::string},
      {"integer", Element::integer},
      {"real", Element::real},
      {"true", Element::yes},
      {"false", Element::no},
      {"data", Element::data},
      {"date", Element::date},
  }};
  for (const auto& [elementName, element] : kElements) {
    if (name == elementName) {
      return element;
    }
  }
  return Element::other;
}

void PropertyListTreeBuilder::startElement(std::string_view name) {
  if (status_ != Status::reading) {
    return;
  }
  if (inScalar_) {
    refuse();
    return;
  }
  const Element element = elementNamed(name);
  if (element == Element::plist) {
    hasContent_ = false;
    path_.push_back(element);
    return;
  }
  hasContent_ = true;
  if (element == Element::dict) {
    add(PropertyList(plist_new_dict()), element);
  } else if (element == Element::array) {
    add(PropertyList(plist_new_array()), element);
  } else if (element != Element::other) {
    startScalar(element);
  } else {
    refuse();
  }
}

void PropertyListTreeBuilder::endElement(std::string_view name) {
  if (status_ != Status::reading) {
    return;
  }
  // Elements inside a scalar were refused at their start, so this end tag belongs to the scalar.
  if (inScalar_) {
    endScalar();
    return;
  }
  const Element element = elementNamed(name);
  if (element == Element::plist) {
    if (!hasContent_ || path_.empty() || path_.back() != Element::plist) {
      refuse();
      return;
    }
    path_.pop_back();
    return;
  }
  hasContent_ = true;
  if (path_.empty() || path_.back() != element) {
    refuse();
    return;
  }
  path_.pop_back();
  // A key still waiting when its dictionary closes is dropped: a dict holding just the key a
  // becomes an empty one.
  hasKey_ = false;
  // The outermost container has no parent, so its end completes the list, even with a plist still
  // on path_.
  parent_ = plist_get_parent(parent_);
  if (parent_ == nullptr) {
    status_ = Status::complete;
  }
}

// Text between elements may be white space only; a carriage return counts
// as text, since the parser reads it as a reference.
void PropertyListTreeBuilder::characters(std::string_view text) {
  if (status_ != Status::reading) {
    return;
  }
  if (!inScalar_) {
    if (text.find_first_not_of(" \t\n") != std::string_view::npos) {
      refuse();
    }
  } else if (scalar_ == Element::data) {
    data_.add(text);
  } else if (scalar_ != Element::yes && scalar_ != Element::no) {
    text_ += text;
  }
}

PropertyList PropertyListTreeBuilder::tree() {
  // An element left on path_ counts against the list only while reading, since a complete list
  // ignores the end of its plist. Moving root_ out makes a second call throw.
  if (status_ == Status::refused || (status_ == Status::reading && !path_.empty()) || !root_) {
    throw propertyListNotWellFormed();
  }
  return std::move(root_);
}

void PropertyListTreeBuilder::startScalar(Element element) {
  inScalar_ = true;
  scalar_ = element;
  text_.clear();
  if (element == Element::data) {
    data_.start();
  }
}

// A key names the next value of the dictionary it is in, unless a key is
// already waiting for its value.
void PropertyListTreeBuilder::endScalar() {
  inScalar_ = false;
  // Other keys become string nodes: in a dict, keys a and b in a row store the string b under a,
  // and a key in an array is a string element.
  if (scalar_ == Element::key && !hasKey_ && parent_ != nullptr && plist_get_node_type(parent_) == PLIST_DICT) {
    key_ = text_;
    hasKey_ = true;
    return;
  }
  add(scalarNode(scalar_), scalar_);
}

PropertyList PropertyListTreeBuilder::scalarNode(Element element) const {
  switch (element) {
    case Element::integer:
      return integerNode(text_);
    case Element::real:
      return realNode(text_);
    case Element::date:
      return dateNode(text_);
    case Element::data:
      return data_.node();
    case Element::yes:
    case Element::no:
      return PropertyList(plist_new_bool(element == Element::yes ? 1 : 0));
    default:
      return PropertyList(plist_new_string(text_.c_str()));
  }
}

// The first value is the list: a scalar ends the reading, a container is
// read until it closes.
void PropertyListTreeBuilder::add(PropertyList node, Element element) {
  // Taken now because node gives up its pointer below, while parent_ may need it at the end.
  const plist_t added = node.get();
  if (!root_) {
    root_ = std::move(node);
    if (!isContainer(element)) {
      status_ = Status::complete;
      return;
    }
  } else if (plist_get_node_type(parent_) == PLIST_DICT) {
    if (!hasKey_) {
      refuse();
      return;
    }
    plist_dict_set_item(parent_, key_.c_str(), node.release());
  } else {
    plist_array_append_item(parent_, node.release());
  }
  // Cleared before a container is entered, so that a dict stored under a key starts without one.
  hasKey_ = false;
  if (isContainer(element)) {
    path_.push_back(element);
    parent_ = added;
  }
}

void PropertyListTreeBuilder::refuse() {
  // Freeing the tree leaves parent_ dangling if it was set; the status keeps later events from
  // using it until start() clears it.
  status_ = Status::refused;
  root_.reset();
}

}  // namespace helper
