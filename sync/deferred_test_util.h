// The fixture of the tests of the pairs kept for the end of the pass: a
// pass over control lines on the fake file system, as the run makes it,
// with a trash on that file system.
#ifndef TWINFOLD_SYNC_DEFERRED_TEST_UTIL_H_
#define TWINFOLD_SYNC_DEFERRED_TEST_UTIL_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/fake_file_system.h"
#include "os/trash.h"
#include "sync/decide.h"
#include "sync/deferred_pairs.h"
#include "sync/inspect.h"
#include "sync/temp_dir_test.h"

namespace sync_test {

// A trash on the fake file system: a file moved there is renamed into
// /trash (never removed), or, with error set, every move fails so.
class FakeTrash : public Trash {
 public:
  explicit FakeTrash(const std::unique_ptr<FakeFileSystem>& fs) : fs_(fs) {}
  Status move_to_trash(const char* path) override {
    moved.push_back(path);
    if (error != 0) return status_failed("trash", error);
    fs_->add_directory("/trash");
    const std::string to = "/trash/" + std::to_string(moved.size());
    return fs_->rename(path, to.c_str(), RenameMode::kNoReplace);
  }
  int error = 0;
  std::vector<std::string> moved;  // every path asked for

 private:
  const std::unique_ptr<FakeFileSystem>& fs_;
};

constexpr int64_t kTime = 1700000000;

// One pass over lines as the run makes it, on fs: a pair kept for the end
// goes to the deferred pairs, any other is carried out at once; then the end.
struct Pass {
  std::string work;  // the work file written
  Tally tally;
  std::string stop_reason;
};

class DeferredTest : public TempDirTest {
 protected:
  // read_all false: as a pass whose reading failed after the last of lines.
  Pass pass(const std::vector<std::string>& lines, const RunOptions& options = RunOptions{},
            bool read_all = true) {
    const std::string work_name = path("rqx.rqx");
    ::unlink(work_name.c_str());
    auto work = std::make_unique<TextWriter>();
    EXPECT_TRUE(text_open_work(*work, work_name.c_str()).ok());
    if (options.dry_run) text_open_discard(*work);
    RunFiles run_files;
    Batch batch;
    PairUpdater updater(*fs_, run_files, options, batch, nullptr);
    Reporter reporter(options);
    ProgressRows progress;
    DeferredPairs deferred(options, *fs_, trash_, updater, reporter, progress, *work);
    Inspector inspector(*fs_, run_files, nullptr);
    for (const std::string& text : lines) {
      set_line(text);
      if (is_carried_line(*control_rec_)) {
        write_control_record(*work, *control_rec_);
        continue;
      }
      PairState st;
      inspector.inspect(*rec_, st);
      settle_action(*rec_, st);
      const Deferral kind = deferred.note(*rec_, st);
      if (kind != Deferral::kNone && deferred.keep(kind, *rec_, st, *control_rec_)) continue;
      bool held = false;
      const Outcome outcome = updater.update(*rec_, st, *control_rec_, &held);
      reporter.pair_done(*rec_, *control_rec_, outcome, st.reason);
      write_control_record(*work, *control_rec_);
    }
    if (read_all) {
      deferred.settle();
    } else {
      deferred.abandon();
    }
    deferred.apply_patches();
    EXPECT_TRUE(text_close(*work).ok());
    text_release_lock(*work);
    return {options.dry_run ? "" : test_support::read_file(work_name), reporter.tally(),
            deferred.stop_reason()};
  }

  // n pairs /a/fI /b/fI made by a first pass, so that their lines record a
  // stamp; their lines, as that pass settled them.
  std::vector<std::string> recorded_pairs(int n) {
    EXPECT_TRUE(fs_->add_directory("/a"));
    EXPECT_TRUE(fs_->add_directory("/b"));
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) {
      const std::string name = "f" + std::to_string(i);
      EXPECT_TRUE(fs_->add_file("/a/" + name, "content " + name, kTime));
      lines.push_back("/a/" + name + " /b/" + name + "\n");
    }
    const Pass first = pass(lines);
    EXPECT_EQ(first.tally.copied, n);
    return split_lines(first.work);
  }

  // The work file's lines, each with its line feed, the carriage returns gone.
  static std::vector<std::string> split_lines(const std::string& work) {
    std::vector<std::string> out;
    std::string line;
    for (const char c : work) {
      if (c == '\r') continue;
      line += c;
      if (c == '\n') out.push_back(std::exchange(line, {}));
    }
    return out;
  }
  static std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l.substr(0, l.size() - 1) + "\r\n";
    return out;
  }

  std::unique_ptr<FakeFileSystem> fs_ = std::make_unique<FakeFileSystem>();
  FakeTrash trash_{fs_};
};

}  // namespace sync_test

#endif  // TWINFOLD_SYNC_DEFERRED_TEST_UTIL_H_
