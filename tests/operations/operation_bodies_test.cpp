// The bodies as the start-up code hands them to the service: each protocol
// method reaches its own body through the operation frame.

#include "helper/operation_bodies.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "helper/system_paths.h"
#include "tests/operations/operation_test_support.h"

namespace helper::testing {
namespace {

// Grants every right: these tests are about what runs after the check.
class GrantingAuthority : public AuthorizationServices {
 public:
  // Hands out its own address as a non-null reference. The other methods ignore the reference they
  // are given, so nothing here looks behind it.
  protocol::AuthorizationStatus createFromExternalForm(const AuthorizationExternalForm&,
                                                       AuthorizationRef* reference) override {
    *reference = reinterpret_cast<AuthorizationRef>(this);
    return protocol::errAuthorizationSuccess;
  }
  protocol::AuthorizationStatus copyRights(AuthorizationRef, const char*, AuthorizationEnvironment,
                                           std::uint32_t) override {
    return protocol::errAuthorizationSuccess;
  }
  protocol::AuthorizationStatus free(AuthorizationRef, std::uint32_t) override {
    return protocol::errAuthorizationSuccess;
  }
  std::uint32_t subjectUserId() const override { return 0; }
};

// Counts what happens to the folders it watches and to their entries:
// opened, read, changed, created, removed (inotify).
class FolderWatch {
 public:
  // Non-blocking, so that events() can read until the queue is empty and then return instead of
  // waiting for the next event.
  explicit FolderWatch(const std::vector<std::string>& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
    for (const std::string& folder : folders) {
      if (::inotify_add_watch(fd_, folder.c_str(), IN_ALL_EVENTS) < 0) {
        throw std::runtime_error("cannot watch " + folder + ": " + std::strerror(errno));
      }
    }
  }
  ~FolderWatch() { ::close(fd_); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The events since the last call, each with the name it concerns.
  std::vector<std::string> events() {
    std::vector<std::string> seen;
    // Events are read in place through a pointer into this buffer, so it needs the alignment of
    // inotify_event.
    alignas(inotify_event) char buffer[64 * 1024];
    // One read may return many events. With the queue empty, read gives -1 and the loop ends, so
    // each call drains what has gathered since the one before.
    for (ssize_t count; (count = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* cursor = buffer; cursor < buffer + count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(cursor);
        // The kernel sends a name only for an entry inside a watched folder. An event on the
        // watched path itself has length 0, and that includes a path that is a plain file.
        seen.push_back(describe(event->mask) + " " + (event->len > 0 ? event->name : "(the folder)"));
        // Records vary in size: len counts the name together with its padding, so the sum leads
        // exactly to the next record.
        cursor += sizeof(inotify_event) + event->len;
      }
    }
    return seen;
  }

 private:
  static std::string describe(std::uint32_t mask) {
    const std::pair<std::uint32_t, const char*> kinds[] = {
        {IN_OPEN, "open"},     {IN_ACCESS, "read"},          {IN_MODIFY, "write"},    {IN_ATTRIB, "attributes"},
        {IN_CREATE, "create"}, {IN_DELETE, "delete"},        {IN_MOVED_FROM, "move"}, {IN_MOVED_TO, "move"},
        {IN_CLOSE_WRITE, "close"}, {IN_CLOSE_NOWRITE, "close"}, {IN_DELETE_SELF, "delete"}, {IN_MOVE_SELF, "move"},
    };
    // The mask is tested bit by bit because the kernel may add flags such as IN_ISDIR to the kind
    // of event. The first match in the table gives the word, and a mask with no match is shown as
    // its number.
    for (const auto& [bit, name] : kinds) {
      if ((mask & bit) != 0) return name;
    }
    return std::to_string(mask);
  }

  int fd_;
};

// Every folder from /Library down to each of the paths.
std::vector<std::string> foldersDownTo(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  for (const std::string& path : paths) {
    // The search starts at 1 to pass over the leading slash, so the root itself is not listed. For
    // "/Library/Displays/Contents" the loop adds "/Library" and "/Library/Displays", and the line
    // after it adds the full path.
    for (std::size_t end = path.find('/', 1); end != std::string::npos; end = path.find('/', end + 1)) {
      folders.push_back(path.substr(0, end));
    }
    folders.push_back(path);
  }
  // unique drops only neighbouring duplicates, so the list has to be sorted first. Paths with a
  // common beginning then give each shared folder once.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

// What the last reply carried. The initial status -1 differs from the 0 the tests expect, so a
// reply that never came does not pass for one with status 0.
struct Reply {
  std::optional<std::string> message;
  std::int32_t status = -1;
};

class OperationBodies : public sandbox::SandboxTest {
 protected:
  static PrivilegedHelperServiceContext context() {
    // Static, because the lambda below returns a reference to it that is used after this function
    // has returned.
    static const std::string rightName = "test.modify-system-display-configuration";
    PrivilegedHelperServiceContext context;
    context.authorizationRightName = []() -> const std::string& { return rightName; };
    context.bodies = makeOperationBodies();
    return context;
  }

  OperationReply recordInto(Reply& reply) {
    // Holds the caller's Reply by reference, so that object must live until the reply has come. A
    // second operation recorded into the same Reply overwrites both fields.
    return [&reply](const std::optional<std::string>& message, std::int32_t status) { reply = {message, status}; };
  }

  PrivilegedHelperService service{ExecutableIdentity{}, std::make_shared<PrivilegedHelperLifetime>([](int) {}),
                                  context()};
  GrantingAuthority authority;
  const Bytes authorization = Bytes(kAuthorizationExternalFormLength, 0);
};

// Nothing but an authorized change opens the trees: making the service and
// answering the queries touch no folder or file of them. The watch itself
// is shown to see a change: the reset's.
TEST_F(OperationBodies, TheServiceAndItsQueriesTouchNoFileOfTheTrees) {
  // The paths must exist before the watch is made, since inotify cannot watch a missing one and
  // FolderWatch then throws.
  sandbox::makeDirectories(kDisplayOverridesPath);
  sandbox::makeDirectories(kDisplayProfilesPath);
  sandbox::writeFile(kDisplayPreferencesPath, "preferences");
  FolderWatch watch(foldersDownTo({kDisplayOverridesPath, kDisplayProfilesPath, kDisplayPreferencesPath}));
  {
    // A second service is made here because the fixture's own was constructed before the watch
    // began, so its construction could not be observed.
    PrivilegedHelperService constructed{ExecutableIdentity{}, std::make_shared<PrivilegedHelperLifetime>([](int) {}),
                                        context()};
    constructed.getVersion([](std::int64_t) {});
    constructed.getExecutableIdentity([](ByteView) {});
  }
  // This call also empties the queue, so the events checked after the reset can only have come
  // later than this point.
  EXPECT_EQ(watch.events(), std::vector<std::string>{});

  Reply reply;
  service.resetDisplayConfiguration(0, authorization, authority, recordInto(reply));
  EXPECT_EQ(reply.status, 0) << reply.message.value_or("");
  EXPECT_FALSE(watch.events().empty());
}

TEST_F(OperationBodies, ApplyDisplayOverridesRunsTheWriter) {
  Reply reply;
  // The numbers appear in hexadecimal in the file's path: vendor 16 is 10 and product 171 is ab.
  const Bytes request = overrideRequest({{16, 171, overridePropertyList(16, 171)}}, true);
  service.applyDisplayOverrides(request, authorization, authority, recordInto(reply));
  EXPECT_EQ(reply.message, std::nullopt);
  EXPECT_EQ(reply.status, 0);
  EXPECT_TRUE(sandbox::exists("/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-10/DisplayProductID-ab"));
  EXPECT_EQ(sandbox::FakeTool::defaults().calls().size(), 1u);
}

TEST_F(OperationBodies, RemoveColorSyncProfilesRunsTheRemoval) {
  sandbox::writeFile("/Library/ColorSync/Profiles/a.icc", "profile");
  Reply reply;
  service.removeColorSyncProfiles(profilePathList({"/Library/ColorSync/Profiles/a.icc"}), authorization, authority,
                                  recordInto(reply));
  EXPECT_EQ(reply.message, std::nullopt);
  EXPECT_FALSE(sandbox::exists("/Library/ColorSync/Profiles/a.icc"));

  // The refusal arrives as a message with status 0, so the status alone does not tell a refused
  // removal from a successful one.
  service.removeColorSyncProfiles(profilePathList({"/etc/passwd"}), authorization, authority, recordInto(reply));
  EXPECT_EQ(reply.message, "The path is not an allowed ColorSync profile path: /etc/passwd");
  EXPECT_EQ(reply.status, 0);
}

TEST_F(OperationBodies, ResetDisplayConfigurationRunsTheResetWithAnyNonZeroFlag) {
  sandbox::writeFile("/Library/Preferences/com.apple.windowserver.displays.plist", "preferences");
  Reply reply;
  // The flag is 2 rather than 1 to show that it is not compared with 1. The sequence checked below
  // also fixes the order of the tools: defaults runs before nvram.
  service.resetDisplayConfiguration(2, authorization, authority, recordInto(reply));
  EXPECT_EQ(reply.message, std::nullopt);
  EXPECT_FALSE(sandbox::exists("/Library/Preferences/com.apple.windowserver.displays.plist"));
  EXPECT_EQ(sandbox::toolSequence(), (std::vector<std::string>{"defaults", "nvram"}));
}

}  // namespace
}  // namespace helper::testing
