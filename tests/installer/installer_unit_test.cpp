// kvt-installer pieces that need no device: build comparison, model names,
// listed-name rules, description reading and the compatibility decision.
#include "build_version.h"
#include "compatibility.h"
#include "digest_check.h"
#include "image_directory.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

// --- build comparison -----------------------------------------------------

struct BuildCase {
  const char* package;
  const char* installed;
  bool accepted;
};

// Per the rows, components are compared as numbers from the left and the first that differs
// decides, so "3.x" passes against "2.0.0" without its second part being read. When components are
// equal, a missing or non-numeric one rejects, as "1" against "1.0.0" shows.
TEST(BuildComparison, Cases) {
  const std::array<BuildCase, 24> cases{{
      {"2.0.0", "1.9.9", true},
      {"1.9.9", "2.0.0", false},
      {"1.2.3", "1.2.3", true},
      {"1.4.2-17", "1.4.2-20", true},  // text after the hyphen is not compared
      {"1.4.2", "1.4.3-1", false},
      {"1.10.0", "1.9.0", true},  // numbers, not text
      {"1.9.0", "1.10.0", false},
      {"2", "1.0.0", true},         // first component decides
      {"1", "1.0.0", false},        // equal, then P has no second
      {"1.2", "1.2.0", false},      // no third component
      {"1.2.3.4", "1.2.3", false},  // third component "3.4" is not a number
      {"..1..2.3", "1.2.3", true},  // runs of separators count as one
      {"1.2.3a", "1.2.3", false},
      {"3.x", "2.0.0", true},   // later text is never examined
      {"1.2.3", "1.2", false},  // installed lacks a component
      {"1.2.3", "1.2.x", false},
      {"+1.2.3", "1.2.3", true},    // sign accepted as strtol does
      {" 1. 2. 3", "1.2.3", true},  // leading blanks too
      {"-1.0.0", "0.0.0", false},
      {"1.2.-3", "1.2.0", true},  // leading hyphens are skipped:
                                  // third is 3
      {"", "1.0.0", false},
      {"1.0.0", "", false},
      {"a.b.c", "a.b.c", false},
      {"1.2.3-", "1.2.3", true},
  }};
  for (const BuildCase& c : cases) {
    // Copies give writable buffers, since .data() on a non-const std::string returns char*.
    std::string p = c.package;
    std::string i = c.installed;
    EXPECT_EQ(kvt::build_accepted(p.data(), i.data()), c.accepted)
        << c.package << " vs " << c.installed;
  }
}

// --- model names ----------------------------------------------------------

struct ModelCase {
  int platform;
  int lcd;
  int brand;
  const char* model;
};

TEST(PanelModelName, Table) {
  // Only platform 12 with LCD 1 or 2 and brand 4 has a name; every other row, including negative
  // values such as -2100, gives "unknown".
  const std::array<ModelCase, 8> cases{{
      {12, 1, 4, "QRVXP3100TM"},
      {12, 2, 4, "QRVXP3300TM"},
      {12, 0, 4, "unknown"},
      {12, 1, 0, "unknown"},
      {14, 1, 4, "unknown"},
      {12, -2111, 4, "unknown"},
      {-2100, -2100, -2100, "unknown"},
      {12, 3, 4, "unknown"},
  }};
  for (const ModelCase& c : cases)
    EXPECT_STREQ(kvt::panel_model_name(c.platform, c.lcd, c.brand), c.model)
        << c.platform << "/" << c.lcd << "/" << c.brand;
}

// --- listed names and digests ---------------------------------------------

TEST(ListedNameRules, SafeNames) {
  // Per the rows, names are relative, with no component that is exactly ".." and no control
  // characters; ".." inside a longer component, as in "..hidden" or "a..b", is allowed.
  const std::array<std::pair<const char*, bool>, 14> cases{{
      {"rootfs.img", true},
      {"./rootfs.img", true},
      {"sub/dir/file", true},
      {"..hidden", true},
      {"a..b", true},
      {"", false},
      {"/etc/passwd", false},
      {"..", false},
      {"../x", false},
      {"a/../../x", false},
      {"a/..", false},
      {"line\nbreak", false},
      {"tab\there", false},
      {"del\x7f", false},
  }};
  for (const auto& [name, safe] : cases)
    EXPECT_EQ(kvt::safe_listed_name(name, std::strlen(name)), safe) << name;
  // Passing length 3 reaches past the NUL, which strlen would have cut off.
  EXPECT_FALSE(kvt::safe_listed_name("a\0b", 3)) << "embedded NUL";
}

// Exactly 64 hex digits in either case; a 64-character text ending in "\n " is rejected.
TEST(ListedNameRules, DigestText) {
  const std::string good(64, 'a');
  EXPECT_TRUE(kvt::is_sha256_text(good.c_str()));
  EXPECT_TRUE(kvt::is_sha256_text(std::string(32, 'F').append(32, '0').c_str()));
  EXPECT_FALSE(kvt::is_sha256_text(std::string(63, 'a').c_str()));
  EXPECT_FALSE(kvt::is_sha256_text(std::string(65, 'a').c_str()));
  EXPECT_FALSE(kvt::is_sha256_text(std::string(63, 'a').append("g").c_str()));
  EXPECT_FALSE(kvt::is_sha256_text(std::string(62, 'a').append("\n ").c_str()));
  EXPECT_FALSE(kvt::is_sha256_text(""));
}

class JsonFixture : public testing::Test {
 protected:
  // doc_ owns the tree, and reset frees the previous one. json_tokener_parse yields null on bad
  // input, so callers assert on the result.
  json_object* parse(const char* text) {
    doc_.reset(json_tokener_parse(text));
    return doc_.get();
  }
  kvt::JsonDoc doc_;
};

using ListedNamesTest = JsonFixture;

TEST_F(ListedNamesTest, WholeNamesAndDotSlashForms) {
  const std::string long_name(200, 'L');
  // Mixes plain and "./" entries, an entry without "file", a null "file", a 200-character name
  // behind "./", a path and a number.
  const std::string json = R"([{"file":"a.img"},{"file":"./b.img"},{"nofile":1},{"file":null},)"
                           R"({"file":"./)" +
                           long_name + R"("},{"file":"dir/c"},{"file":5}])";
  json_object* files = parse(json.c_str());
  ASSERT_NE(files, nullptr);
  const kvt::ListedNames listed(files);
  ASSERT_TRUE(listed.usable());
  // is_listed_in_files returns 0 when the name is listed and 1 when it is not. A "./" entry
  // matches both with and without its prefix.
  const std::array<std::pair<std::string, int>, 12> cases{{
      {"a.img", 0},
      {"b.img", 0},
      {"./b.img", 0},        // equals the listed string itself
      {long_name, 0},        // long names are compared whole
      {long_name + "X", 1},  // a longer name that shares the cut-off part
      {long_name.substr(0, 125), 1},
      {"a.im", 1},  // no prefix matches
      {"a.img2", 1},
      {"c", 1},
      {"dir", 1},
      {"5", 0},  // non-string "file" in its JSON text form
      {"b.img/", 1},
  }};
  for (const auto& [name, want] : cases)
    EXPECT_EQ(is_listed_in_files(listed, name.c_str()), want) << name;
}

TEST_F(ListedNamesTest, EmptyListMatchesNothing) {
  // An empty array is still usable; it simply lists nothing.
  const kvt::ListedNames listed(parse("[]"));
  ASSERT_TRUE(listed.usable());
  EXPECT_EQ(is_listed_in_files(listed, "anything"), 1);
}

// --- check lines and the split over two checkers --------------------------

TEST(DigestLines, CheckLineFormatAndQueue) {
  const std::string digest(64, 'b');
  char line[400];
  // The line is the digest, two spaces, the path and a newline: 64 + 2 + 15 + 1 = 82 bytes, well
  // within the buffer. check_line_length must predict that count.
  const std::size_t n = kvt::format_check_line(digest.c_str(), "/pkg/rootfs.img", line);
  EXPECT_EQ(n, kvt::check_line_length(digest.c_str(), "/pkg/rootfs.img"));
  EXPECT_EQ(std::string(line, n), digest + "  /pkg/rootfs.img\n");

  // Lines queue up in order across growth and partial consumption.
  kvt::PendingLines pending;
  std::string expected;
  // 500 appends, with up to 50 bytes consumed from the front on every seventh. This makes the
  // queue grow while partly drained; expected mirrors it byte for byte.
  for (int i = 0; i < 500; ++i) {
    const std::string path = "/pkg/f" + std::to_string(i);
    ASSERT_TRUE(pending.append_line(digest.c_str(), path.c_str()));
    expected += digest + "  " + path + "\n";
    if (i % 7 == 0) {
      const std::size_t take = std::min<std::size_t>(pending.size(), 50);
      EXPECT_EQ(std::string(pending.data(), take), expected.substr(0, take));
      pending.consume(take);
      expected.erase(0, take);
    }
  }
  EXPECT_EQ(std::string(pending.data(), pending.size()), expected);
  pending.consume(pending.size());
  EXPECT_EQ(pending.size(), 0u);
}

struct SplitCase {
  const char* name;
  int workers;
  std::vector<uint64_t> weights;
  std::array<std::size_t, 2> files;  // files each checker gets
  std::size_t first_on_second;       // index of the second checker's first file
};

TEST(DigestLines, SplitPolicy) {
  // Each weight is a file's size plus kPerFileWeight.
  constexpr uint64_t MiB = 1 << 20;
  const std::vector<uint64_t> big(8, 128 * MiB + kvt::kPerFileWeight);
  const std::vector<uint64_t> small(2000, 4096 + kvt::kPerFileWeight);
  const std::vector<uint64_t> tiny(3, 100 + kvt::kPerFileWeight);
  // Per the rows: equal large files alternate, giving 4 and 4; one worker keeps all files on
  // checker 0; 2000 small files put the first 128 on checker 0 before splitting 1000/1000; a tiny
  // package stays on one checker; a 64 MiB file is balanced by the three 1 MiB files that follow
  // it.
  const std::array<SplitCase, 5> cases{{
      {"8 x 128 MiB", 2, big, {4, 4}, 1},
      {"8 x 128 MiB, one core", 1, big, {8, 0}, 0},
      {"2000 x 4 KiB", 2, small, {1000, 1000}, 128},
      {"tiny package", 2, tiny, {3, 0}, 0},
      {"one large, then small", 2, {64 * MiB, MiB, MiB, MiB}, {1, 3}, 1},
  }};
  for (const SplitCase& c : cases) {
    kvt::SplitPolicy policy(c.workers);
    std::array<std::size_t, 2> files{};
    std::size_t first_on_second = 0;
    for (std::size_t i = 0; i < c.weights.size(); ++i) {
      // ASSERT_LT stops the case before an out-of-range index could be used on files.
      const std::size_t k = policy.next(c.weights[i]);
      ASSERT_LT(k, 2u);
      // Records the index of the first file sent to checker 1; it stays 0 if none is.
      if (k == 1 && files[1] == 0) first_on_second = i;
      ++files[k];
    }
    EXPECT_EQ(files, c.files) << c.name;
    EXPECT_EQ(first_on_second, c.first_on_second) << c.name;
    // The two checkers' totals must add up to the sum of all weights, so no weight is lost or
    // counted twice.
    EXPECT_EQ(policy.assigned(0) + policy.assigned(1),
              std::accumulate(c.weights.begin(), c.weights.end(), uint64_t{0}))
        << c.name;
  }
}

TEST(DigestLines, NothingQueuedPasses) {
  kvt::DigestFeeder feeder(2);
  errno = 0;
  // finish with nothing queued returns 0.
  EXPECT_EQ(feeder.finish(), 0);
}

// --- reading the description and the compatibility decision ---------------

class ScratchFiles : public testing::Test {
 protected:
  // mkdir results are not checked, so directories left from an earlier run are reused; each test
  // gets its own subdirectory named after it.
  void SetUp() override {
    mkdir(KVT_SCRATCH_DIR, 0755);
    dir_ = std::string(KVT_SCRATCH_DIR) + "/" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir_.c_str(), 0755);
  }
  // Creates or truncates the file. A failed open is recorded as a test failure, but the path is
  // still returned.
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
    return path;
  }
  std::string dir_;
};

using ReadDescription = ScratchFiles;

TEST_F(ReadDescription, SizeLimitAndParseErrors) {
  const std::string object = R"({"models":[]})";
  // Padded with spaces to exactly kMaxDescriptionSize bytes, which is accepted; one byte more is
  // rejected with EIO.
  const std::string exact = object + std::string(kvt::kMaxDescriptionSize - object.size(), ' ');
  struct Case {
    std::string path;
    int result;
    int error;
  };
  const std::array<Case, 6> cases{{
      {write("exact", exact), 0, 0},
      {write("one-more", exact + " "), 1, EIO},
      {write("not-json", "{\"models\": ["), 1, EIO},
      {write("empty", ""), 1, EIO},
      {dir_ + "/missing", 1, ENOENT},
      {dir_, 1, EIO},  // a directory has no usable size
  }};
  for (const Case& c : cases) {
    kvt::JsonDoc doc;
    errno = 0;
    const int rc = kvt::read_description(c.path.c_str(), doc);
    EXPECT_EQ(rc, c.result) << c.path;
    // errno is checked only on failure. The document holds a tree only on success.
    if (c.result != 0) {
      EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_EQ(doc.get() != nullptr, c.result == 0) << c.path;
  }
}

// Plain functions, so they can be passed as a kvt::ModelNameSource.
const char* model_3100() { return "QRVXP3100TM"; }
const char* model_unknown() { return "unknown"; }

struct CompatCase {
  const char* name;
  const char* description;
  const char* build_release;  // nullptr: no such file
  kvt::ModelNameSource model;
  int result;
  int error;  // -1: errno left as it was
};

using Compatibility = ScratchFiles;

TEST_F(Compatibility, Decisions) {
  const char* release_120 = "BUILD = \"1.2.0-5\";\n";
  // Per the rows: 0 means compatible. 2 means the description rejects: the model is absent or
  // matched only case-insensitively, or the build is older, short or null. 1 means a file cannot
  // be read or the release has no string BUILD. A missing "build" gives 1 with ENOKEY, even
  // without a release file, while missing models give 2 with ENOKEY.
  const std::array<CompatCase, 21> cases{{
      {"passes", R"({"models":["QRVXP3100TM"],"build":"1.2.0"})", release_120, model_3100, 0, -1},
      {"newer", R"({"models":["QRVXP3100TM"],"build":"1.3.0"})", release_120, model_3100, 0, -1},
      {"after-non-strings", R"({"models":[1,null,{},"QRVXP3100TM"],"build":"1.2.0"})", release_120,
       model_3100, 0, -1},
      {"unknown-panel", R"({"models":["unknown"],"build":"1.2.0"})", release_120, model_unknown, 0,
       -1},
      {"older", R"({"models":["QRVXP3100TM"],"build":"1.1.9"})", release_120, model_3100, 2, EIO},
      {"no-models", R"({"build":"1.2.0"})", release_120, model_3100, 2, ENOKEY},
      {"top-level-array", R"(["QRVXP3100TM"])", release_120, model_3100, 2, ENOKEY},
      {"models-string", R"({"models":"QRVXP3100TM","build":"1.2.0"})", release_120, model_3100, 2,
       EIO},
      {"models-null", R"({"models":null,"build":"1.2.0"})", release_120, model_3100, 2, EIO},
      {"models-empty", R"({"models":[],"build":"1.2.0"})", release_120, model_3100, 2, EIO},
      {"other-model", R"({"models":["QRVXP3300TM","qrvxp3100tm"],"build":"1.2.0"})", release_120,
       model_3100, 2, EIO},
      {"no-build", R"({"models":["QRVXP3100TM"]})", release_120, model_3100, 1, ENOKEY},
      {"build-null", R"({"models":["QRVXP3100TM"],"build":null})", release_120, model_3100, 2, EIO},
      {"build-number", R"({"models":["QRVXP3100TM"],"build":2})", release_120, model_3100, 0, -1},
      {"build-short", R"({"models":["QRVXP3100TM"],"build":"1.2"})", release_120, model_3100, 2,
       EIO},
      {"no-release-file", R"({"models":["QRVXP3100TM"],"build":"1.2.0"})", nullptr, model_3100, 1,
       EIO},
      {"release-syntax", R"({"models":["QRVXP3100TM"],"build":"1.2.0"})", "BUILD = ;", model_3100,
       1, EIO},
      {"release-no-build", R"({"models":["QRVXP3100TM"],"build":"1.2.0"})", "OTHER = \"1\";",
       model_3100, 1, EIO},
      {"release-build-int", R"({"models":["QRVXP3100TM"],"build":"1.2.0"})", "BUILD = 1;",
       model_3100, 1, EIO},
      {"not-json", R"({"models":)", release_120, model_3100, 1, EIO},
      {"build-before-release", R"({"models":["QRVXP3100TM"]})", nullptr, model_3100, 1, ENOKEY},
  }};
  for (const CompatCase& c : cases) {
    const std::string description = write(std::string(c.name) + ".json", c.description);
    const std::string release =
        c.build_release ? write(std::string(c.name) + ".release", c.build_release) : dir_ + "/none";
    // Seeding errno with 1234 shows whether a passing check leaves errno alone.
    errno = 1234;
    const int rc = kvt::check_compatibility(description.c_str(), c.model, release.c_str());
    EXPECT_EQ(rc, c.result) << c.name;
    EXPECT_EQ(errno, c.error < 0 ? 1234 : c.error) << c.name;
  }
}

TEST_F(Compatibility, MissingDescriptionKeepsOpenError) {
  errno = 0;
  // The description's open error, ENOENT, is what errno reports, with result 1.
  EXPECT_EQ(kvt::check_compatibility((dir_ + "/absent").c_str(), model_3100, "/nonexistent"), 1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
