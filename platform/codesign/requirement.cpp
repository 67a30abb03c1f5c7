/*
 * Turns requirement text into a Requirement by recursive descent with one token of lookahead. The
 * parser pulls tokens from its lexer on demand and replaces each accepted token at once with the
 * following one, so the current token is the first one not yet consumed. Bad characters, unclosed
 * strings and misplaced tokens throw RequirementSyntaxError, so a partly filled result never
 * reaches the caller.
 */
#include "platform/codesign/requirement.h"

#include <cctype>

namespace platform::codesign {
namespace {

// For a string, text holds the content without its quotes and escapes, so kind must be compared as
// well: a quoted "and" is not the word that joins clauses.
struct Token {
  enum class Kind { word, string, symbol, end } kind;
  std::string text;
};

// Splits the text into words (letters, digits, '.', '_'), quoted strings and
// the symbols '[', ']' and '='.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Token next() {
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    // The position stays at the end, so further calls keep returning the end token.
    if (position_ == text_.size()) return {Token::Kind::end, ""};
    const char first = text_[position_];
    if (first == '"') return quoted();
    if (first == '[' || first == ']' || first == '=') {
      ++position_;
      return {Token::Kind::symbol, std::string(1, first)};
    }
    if (isWordCharacter(first)) return word();
    throw RequirementSyntaxError(std::string("unexpected character '") + first + "' in requirement");
  }

 private:
  static bool isWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_';
  }

  Token word() {
    const std::size_t start = position_;
    while (position_ < text_.size() && isWordCharacter(text_[position_])) ++position_;
    return {Token::Kind::word, std::string(text_.substr(start, position_ - start))};
  }

  Token quoted() {
    std::string value;
    // Starts behind the opening quote. The input "a\"b" yields a"b, because the character after a
    // backslash is appended without being tested as a closing quote.
    for (++position_; position_ < text_.size(); ++position_) {
      char c = text_[position_];
      if (c == '"') {
        ++position_;
        return {Token::Kind::string, value};
      }
      if (c == '\\') {
        // A backslash as the last character has nothing to escape and counts as an unterminated
        // string.
        if (++position_ == text_.size()) break;
        c = text_[position_];
      }
      value.push_back(c);
    }
    throw RequirementSyntaxError("unterminated string in requirement");
  }

  // Only a view: the text must outlive the lexer. Tokens own copies, so a finished Requirement
  // does not depend on it.
  std::string_view text_;
  std::size_t position_ = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : lexer_(text), current_(lexer_.next()) {}

  Requirement requirement() {
    Requirement result;
    clause(result);
    while (acceptWord("and")) clause(result);
    // Without this check, text left over after a complete clause would be dropped silently:
    // identifier "a" identifier "b" must fail here rather than require only "a".
    if (current_.kind != Token::Kind::end) throw unexpected("'and' or the end");
    return result;
  }

 private:
  void clause(Requirement& result) {
    if (acceptWord("anchor")) {
      expectWord("apple");
      expectWord("generic");
      result.anchorGeneric = true;
    } else if (acceptWord("identifier")) {
      result.identifiers.push_back(expectString());
    } else if (acceptWord("certificate")) {
      expectWord("leaf");
      expectSymbol("[");
      expectWord("subject.OU");
      expectSymbol("]");
      expectSymbol("=");
      result.leafOrganizationalUnits.push_back(expectString());
    } else {
      throw unexpected("a supported clause (anchor apple generic, identifier, certificate leaf[subject.OU])");
    }
  }

  // Consumes the token only on a match. On a mismatch it stays current, which lets clause() try
  // its alternatives in turn and unexpected() name the offending token.
  bool accept(Token::Kind kind, std::string_view text) {
    if (current_.kind != kind || current_.text != text) return false;
    current_ = lexer_.next();
    return true;
  }
  bool acceptWord(std::string_view word) { return accept(Token::Kind::word, word); }
  void expectWord(std::string_view word) {
    if (!acceptWord(word)) throw unexpected("'" + std::string(word) + "'");
  }
  void expectSymbol(std::string_view symbol) {
    if (!accept(Token::Kind::symbol, symbol)) throw unexpected("'" + std::string(symbol) + "'");
  }
  std::string expectString() {
    if (current_.kind != Token::Kind::string) throw unexpected("a quoted string");
    // Copied before advancing, because the next token overwrites current_.
    std::string value = current_.text;
    current_ = lexer_.next();
    return value;
  }

  RequirementSyntaxError unexpected(const std::string& expected) const {
    const std::string found = current_.kind == Token::Kind::end ? "the end" : "'" + current_.text + "'";
    return RequirementSyntaxError("requirement syntax: expected " + expected + ", found " + found);
  }

  // Must stay declared before current_: members are initialised in this order, and current_ takes
  // its first token from the lexer.
  Lexer lexer_;
  Token current_;
};

}  // namespace

Requirement parseRequirement(std::string_view text) { return Parser(text).requirement(); }

}  // namespace platform::codesign
