// Copies run as root over users' files: a user's symbolic link is not
// followed onto another owner's file, and content of another owner's takes
// no set-id bits or file capabilities.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "os/fake_file_system.h"
#include "sync/batch.h"
#include "sync/decide.h"
#include "sync/inspect.h"
#include "sync/pair_update.h"
#include "sync/reason.h"
#include "sync/run_files.h"

namespace {

constexpr int64_t kOld = 1700000000;
constexpr int64_t kNew = 1700000100;
constexpr uid_t kUser = 1000;

class CopyPrivilegedTest : public ::testing::Test {
 protected:
  void SetUp() override { fs_.set_clock({kNew + 1000, 0}); }
  void add(const std::string& path, std::string_view content, int64_t mtime, uid_t owner,
           mode_t mode = 0644) {
    ASSERT_TRUE(fs_.add_file(path, content, mtime, mode));
    ASSERT_TRUE(fs_.set_owner(path, owner, owner));
  }
  void link(const std::string& path, const std::string& to, uid_t owner) {
    ASSERT_TRUE(fs_.add_symlink(path, to));
    // The last argument sets the owner of the link itself, so that link and named file can belong
    // to different users.
    ASSERT_TRUE(fs_.set_owner(path, owner, owner, false));
  }
  // Inspects and carries out the pair "/a/f /b/f"; the reason's words on failure.
  std::string run_pair() {
    const std::string text = "/a/f /b/f\n";
    // The extra byte carries the closing NUL, which len leaves out: 10 characters are counted, 11
    // copied.
    std::memcpy(line_->text, text.c_str(), text.size() + 1);
    line_->len = text.size();
    split_control_line(*line_, *rec_);
    Inspector inspector(fs_, run_files_, nullptr);
    PairState st;
    inspector.inspect(*rec_, st);
    settle_action(*rec_, st);
    PairUpdater updater(fs_, run_files_, RunOptions{}, batch_, nullptr);
    bool held = false;
    const Outcome outcome = updater.update(*rec_, st, *line_, &held);
    // Every outcome but kFailed reads as "copied", so the tests compare the files' content as
    // well.
    return outcome == Outcome::kFailed ? reason_text(st.reason).text : "copied";
  }

  FakeFileSystem fs_;
  RunFiles run_files_;
  Batch batch_;
  std::unique_ptr<RecordBuffer> line_ = std::make_unique<RecordBuffer>();
  std::unique_ptr<ControlRecord> rec_ = std::make_unique<ControlRecord>();
};

TEST_F(CopyPrivilegedTest, RootFollowsNoLinkOntoAnotherOwnersFile) {
  // A root run follows a link only where link and named file have one owner, so rows 1, 2 and 5
  // are refused, whichever side the link is on and even when root owns the link. In the last row
  // the runner is uid 1000: link_trusted returns before it compares owners.
  const struct {
    const char* name;
    bool link_is_source;
    uid_t link_owner;
    uid_t file_owner;
    uid_t runner;
    const char* result;
  } cases[] = {
      {"a user's source link to root's file", true, kUser, 0, 0,
       "cannot read B: Permission denied"},
      {"a user's target link to root's file", false, kUser, 0, 0,
       "cannot write A: Permission denied"},
      {"a user's source link to the user's file", true, kUser, kUser, 0, "copied"},
      {"a user's target link to the user's file", false, kUser, kUser, 0, "copied"},
      {"root's source link to a user's file", true, 0, kUser, 0,
       "cannot read B: Permission denied"},
      {"a user's own run over another's link", true, kUser, kUser + 1, kUser, "copied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one file system, so each starts with the trees of the row before gone.
    for (const char* d : {"/a", "/b", "/files"}) fs_.remove_tree(d);
    Identity runner;
    runner.uid = c.runner;
    runner.gid = c.runner;
    // Root replaces files of uid 1000, which owner_can_be_kept passes at once only with may_chown;
    // the non-root row replaces a file of its own.
    runner.may_chown = c.runner == 0;
    fs_.set_identity(runner);
    const std::string& link_path = c.link_is_source ? "/b/f" : "/a/f";
    const std::string& other = c.link_is_source ? "/a/f" : "/b/f";
    // The file the link names is the older side's when it is the target.
    add("/files/named", "the named file", c.link_is_source ? kNew : kOld, c.file_owner);
    link(link_path, "/files/named", c.link_owner);
    add(other, "the other side", c.link_is_source ? kOld : kNew, c.runner == 0 ? kUser : c.runner);
    EXPECT_EQ(run_pair(), c.result);
    const bool copied = std::string(c.result) == "copied";
    // A copy onto a link writes the file it names: in row 4 /files/named takes /b/f's content. A
    // refused pair leaves both contents as they were.
    EXPECT_EQ(fs_.content("/files/named"),
              copied && !c.link_is_source ? "the other side" : "the named file");
    EXPECT_EQ(fs_.content(other), copied && c.link_is_source ? "the named file" : "the other side");
  }
}

TEST_F(CopyPrivilegedTest, ContentOfAnotherOwnerTakesNoSetIdBitsOrCapabilities) {
  for (const uid_t source_owner : {kUser, kUser + 1}) {
    const bool same = source_owner == kUser;
    SCOPED_TRACE(same ? "the target's owner's content" : "another owner's content");
    fs_.remove_tree("/a");
    fs_.remove_tree("/b");
    // Octal 06755 is 0755 plus the set-user-ID and set-group-ID bits. The source has plain 0755
    // and no attributes, so any of these found after the copy came from the replaced file.
    add("/a/f", "old program", kOld, kUser, 06755);
    ASSERT_TRUE(fs_.add_xattr("/a/f", "security.capability", "cap"));
    ASSERT_TRUE(fs_.add_xattr("/a/f", "user.note", "kept"));
    add("/b/f", "new program", kNew, source_owner, 0755);
    EXPECT_EQ(run_pair(), "copied");
    EXPECT_EQ(fs_.content("/a/f"), "new program");
    EXPECT_EQ(fs_.info("/a/f").uid, kUser);
    // The mask drops the file type. With another owner's content 06755 loses 06000 and becomes
    // 0755.
    EXPECT_EQ(fs_.info("/a/f").mode & 07777, same ? 06755u : 0755u);
    // user.note grants no privilege, so it stays in both passes; the capability stays only where
    // source and target have one owner.
    const std::map<std::string, std::string> want =
        same ? std::map<std::string, std::string>{{"security.capability", "cap"},
                                                  {"user.note", "kept"}}
             : std::map<std::string, std::string>{{"user.note", "kept"}};
    EXPECT_EQ(fs_.xattrs("/a/f"), want);
  }
}

}  // namespace
