// The repaired file through the repair tool, on every write path of both
// engines (the MP4/MOV file written during the scan or after it, and either
// engine on a file system without unnamed files): a kill at any moment of the
// write, a full file system or a folder that cannot be synced leave the file
// at the output path as it was and no copy beside it (a side name that a
// kill leaves is removed by the next repair into that folder); a replaced
// file keeps its mode, owner and attributes, its hard links the old content;
// a symbolic link keeps leading to the new file; any name the file system
// takes works. And the messages of an unusable reference, an unreadable AVI
// header and a file another user owns say what is wrong.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "media/ByteOrder.h"
#include "repair/mp4/RepairFile.h"
#include "repair/avi/RepairFileAvi.h"
#include "support/MediaCheck.h"
#include "tests/repair/RobustnessSupport.h"

using namespace vr::robust;

namespace {

// One write path: the engine and the settings that choose it.
struct WritePath {
  const char* name;
  bool avi;
  std::vector<std::string> settings;
};

const std::vector<WritePath>& writePaths() {
  static const std::vector<WritePath> paths = {
      {"MP4 written during the scan", false, {}},
      {"MP4 written after the scan", false, {"VR_WRITE_DURING_SCAN=0"}},
      {"MP4 without unnamed files", false, {"VR_NO_TMPFILE=1"}},
      {"AVI", true, {}},
      {"AVI without unnamed files", true, {"VR_NO_TMPFILE=1"}},
  };
  return paths;
}

std::string extension(const WritePath& p) { return p.avi ? ".avi" : ".mp4"; }

std::vector<std::string> toolArgs(const WritePath& p, const std::string& out) {
  if (p.avi) return {vr::test::fixture("avi_long.avi"), out};
  return {vr::test::fixture("h264_aac_ref.mp4"), vr::test::fixture("h264_aac_long.mp4"), out};
}

// The tool on the path's settings (and the shim with `more` settings).
ProgramRun repair(const WritePath& p, const std::string& out, std::vector<std::string> more = {}) {
  std::vector<std::string> settings = p.settings;
  settings.insert(settings.end(), more.begin(), more.end());
  return runTool(toolArgs(p, out), failingDisk(settings));
}

// The repaired file of a clean run (the same on every path).
const Bytes& expectedBytes(bool avi) {
  static std::map<bool, Bytes> made;
  auto it = made.find(avi);
  if (it != made.end()) return it->second;
  const std::string dir = vr::test::scratchDir(avi ? "OutputMediaExpectedAvi" : "OutputMediaExpectedMp4");
  const std::string out = dir + (avi ? "/clean.avi" : "/clean.mp4");
  const ProgramRun r = runTool(toolArgs(writePaths()[avi ? 3 : 0], out));
  EXPECT_EQ(r.status, 0) << r.output;
  return made[avi] = readAll(out);
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

bool isSideName(const std::string& name) { return name.rfind(".repair-", 0) == 0; }

std::set<std::string> withoutSideNames(std::set<std::string> names) {
  std::erase_if(names, isSideName);
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

const Bytes kOld = {'t', 'h', 'e', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'f', 'i', 'l', 'e'};

void putOld(const std::string& path, mode_t mode) {
  writeAll(path, kOld);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void clearDir(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
}

}  // namespace

// Killed at every kind of moment of the write (before the first write, a
// quarter, half and three quarters through, before the last, at the link,
// the rename and the removal of the replaced file): the path holds the
// earlier file, or the whole new one once it was renamed; nothing else is
// beside it but a side name, which the next repair into the folder removes.
TEST(OutputMedia, AKillAtAnyMomentLeavesTheEarlierFileAndNoCopyBehind) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  for (const auto& p : writePaths()) {
    SCOPED_TRACE(p.name);
    const Bytes& expected = expectedBytes(p.avi);
    const std::string dir = vr::test::scratchDir(std::string("OutputMediaKill") + (p.avi ? "Avi" : "Mp4"));
    const std::string name = "out" + extension(p), out = dir + "/" + name;
    const std::string counted = dir + "-writes";
    putOld(out, 0600);
    ASSERT_EQ(repair(p, out, {"VR_COUNT_WRITES=" + counted}).status, 0);
    long writes = 0;
    std::ifstream(counted) >> writes;
    ASSERT_GE(writes, 1);
    std::set<std::string> moments;
    for (const long n : {1L, writes / 4, writes / 2, writes * 3 / 4, writes})
      if (n >= 1) moments.insert("write:" + std::to_string(n));
    for (const char* call : {"link", "rename", "unlink"}) moments.insert(call);
    for (const auto& moment : moments) {
      SCOPED_TRACE(moment);
      clearDir(dir);
      putOld(out, 0600);
      const std::string runWrites = dir + "-run-writes";
      std::filesystem::remove(runWrites);
      const ProgramRun r = repair(p, out, {"VR_KILL_AT=" + moment, "VR_COUNT_WRITES=" + runWrites});
      const bool writing = moment.rfind("write:", 0) == 0;
      // How many writes a run makes depends on how far the copy during the
      // scan gets ahead of it, so a late moment may lie past the writes of
      // this run: then it completes, having made fewer writes than that
      // (the shim counts them), and must leave the whole new file.
      if (writing && moment != "write:1" && r.status == 0) {
        long made = -1;
        std::ifstream(runWrites) >> made;
        EXPECT_GE(made, 0) << "the run's writes were not counted";
        EXPECT_LT(made, std::stol(moment.substr(6))) << "the run completed past the moment it was to be killed at";
        EXPECT_TRUE(readAll(out) == expected) << "a completed run left another file";
        continue;
      }
      if (writing) {
        EXPECT_EQ(r.status, 109) << "not killed\n" << r.output;
      }
      const Bytes now = readAll(out);
      EXPECT_TRUE(now == kOld || (!writing && now == expected))
          << "the path holds " << now.size() << " bytes: neither the earlier file nor the whole new one";
      EXPECT_EQ(modeOf(out), 0600u);
      EXPECT_EQ(withoutSideNames(namesIn(dir)), std::set<std::string>{name});
      // The next repair into the folder removes what the killed one left.
      ASSERT_EQ(repair(p, dir + "/next" + extension(p)).status, 0);
      EXPECT_EQ(namesIn(dir), (std::set<std::string>{name, "next" + extension(p)}))
          << "a side file of the killed repair is still there";
    }
  }
}

// A file system that fills up while the file is written: error 108 with the
// system's reason, and the earlier file stays whole with nothing beside it.
TEST(OutputMedia, AFullFileSystemIs108AndKeepsTheEarlierFile) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("OutputMediaFull");
  if (::geteuid() != 0 || vr::test::runCommand("mount -t tmpfs -o size=256k tmpfs '" + dir + "' 2>/dev/null") != 0)
    GTEST_SKIP() << "no small file system can be mounted here (needs root)";
  struct Unmount {
    std::string dir;
    ~Unmount() { vr::test::runCommand("umount '" + dir + "'"); }
  } unmount{dir};
  for (const auto& p : writePaths()) {
    SCOPED_TRACE(p.name);
    clearDir(dir);
    const std::string name = "out" + extension(p), out = dir + "/" + name;
    putOld(out, 0644);
    const ProgramRun r = repair(p, out);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("error 108: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
    EXPECT_TRUE(readAll(out) == kOld) << "the earlier file was lost";
    EXPECT_EQ(namesIn(dir), std::set<std::string>{name});
  }
}

// A folder whose sync fails after the new file took the name: the name is
// not known to last, so the job fails (108) and the path holds the earlier
// file again, or nothing where there was none.
TEST(OutputMedia, AFolderThatCannotBeSyncedIs108AndKeepsTheEarlierFile) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  for (const auto& p : writePaths()) {
    for (const bool earlier : {true, false}) {
      SCOPED_TRACE(std::string(p.name) + (earlier ? ", a file at the path" : ", no file at the path"));
      const std::string dir = vr::test::scratchDir("OutputMediaFolderSync");
      const std::string name = "out" + extension(p), out = dir + "/" + name;
      if (earlier) putOld(out, 0644);
      const ProgramRun r = repair(p, out, {"VR_SYNC_FAULT=dir"});
      EXPECT_EQ(r.status, 2) << r.output;
      EXPECT_NE(r.output.find("error 108: "), std::string::npos) << r.output;
      EXPECT_NE(r.output.find("could not be synced"), std::string::npos) << r.output;
      if (earlier) {
        EXPECT_TRUE(readAll(out) == kOld);
      }
      EXPECT_EQ(namesIn(dir), earlier ? std::set<std::string>{name} : std::set<std::string>{});
    }
  }
}

// What the user set on the file at the output path stays: its mode (also a
// private or read-only one), owner, group and extended attributes; a hard
// link to it keeps the old content. A new file gets the usual mode.
TEST(OutputMedia, AReplacedFileKeepsItsModeOwnerAndAttributes) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct Case {
    const char* name;
    bool earlier;
    mode_t mode;
    bool otherOwner;
  } cases[] = {
      {"a private file", true, 0600, false},
      {"a read-only file", true, 0444, false},
      {"another user's file with an attribute", true, 0640, true},
      {"no file", false, 0, false},
  };
  for (const auto& p : writePaths()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ", " + c.name);
      const std::string dir = vr::test::scratchDir("OutputMediaKeep");
      const std::string out = dir + "/out" + extension(p), link = dir + "/hard-link";
      bool attribute = false;
      if (c.earlier) {
        putOld(out, c.mode);
        ASSERT_EQ(::link(out.c_str(), link.c_str()), 0);
        if (c.otherOwner) {
          attribute = ::setxattr(out.c_str(), "user.vr.note", "kept", 4, 0) == 0;
          if (::geteuid() == 0) {
            ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
          }
        }
      }
      const ProgramRun r = repair(p, out);
      ASSERT_EQ(r.status, 0) << r.output;
      EXPECT_TRUE(readAll(out) == expectedBytes(p.avi));
      EXPECT_EQ(modeOf(out), c.earlier ? c.mode : mode_t(0666 & ~mask));
      if (c.earlier) {
        EXPECT_TRUE(readAll(link) == kOld) << "a hard link to the replaced file changed";
      }
      struct stat st {};
      ASSERT_EQ(::stat(out.c_str(), &st), 0);
      if (c.otherOwner && ::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
      }
      if (attribute) {
        char value[16] = {};
        EXPECT_EQ(::getxattr(out.c_str(), "user.vr.note", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
      }
      EXPECT_EQ(withoutSideNames(namesIn(dir)).size(), c.earlier ? 2u : 1u);
    }
  }
}

// A file made anew for a caller that asks for a private one (the
// application's temporary repaired file) is the user's alone, whatever the
// umask; one that is replaced keeps its mode.
TEST(OutputMedia, APrivateNewFileIsTheUsersAlone) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("OutputMediaPrivate");
  const mode_t mask = ::umask(0);
  for (const bool avi : {false, true}) {
    SCOPED_TRACE(avi ? "AVI" : "MP4");
    const std::string out = dir + (avi ? "/new.avi" : "/new.mp4");
    ProtocolDelegate d;
    if (avi) {
      auto e = RepairFileAvi::init();
      e->setDelegate(&d);
      e->setPrivateOutput(true);
      e->retrieveAudioVideoSamplesForFileAtPath(vr::test::fixture("avi_long.avi"), out);
    } else {
      auto e = RepairFile::init();
      e->setDelegate(&d);
      e->setPrivateOutput(true);
      e->repairMOVWithRefFileAtPath(vr::test::fixture("h264_aac_ref.mp4"), vr::test::fixture("h264_aac_long.mp4"),
                                    out);
    }
    EXPECT_EQ(d.terminal(), "complete");
    EXPECT_EQ(modeOf(out), 0600u);
  }
  ::umask(mask);
}

// Any name the file system takes works, with a file there or not: a name of
// NAME_MAX bytes, and one of 83 three-byte characters.
TEST(OutputMedia, ALongNameWorksWithAFileThere) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  std::string cjk;
  for (int i = 0; i < 83; ++i) cjk += "\xE4\xB8\xAD";
  for (const auto& p : writePaths()) {
    for (const std::string& stem : {std::string(255 - 4, 'a'), cjk}) {
      SCOPED_TRACE(std::string(p.name) + ", a name of " + std::to_string(stem.size() + 4) + " bytes");
      const std::string dir = vr::test::scratchDir("OutputMediaLongName");
      const std::string name = stem + extension(p), out = dir + "/" + name;
      putOld(out, 0644);
      const ProgramRun r = repair(p, out);
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_TRUE(readAll(out) == expectedBytes(p.avi));
      EXPECT_EQ(namesIn(dir), std::set<std::string>{name});
    }
  }
}

// A symbolic link at the output path stays a link: the file it leads to is
// replaced whole (its hard links keep the old content) and keeps its mode;
// a link to no file gets a new file at its end.
TEST(OutputMedia, ASymbolicLinkAtThePathHasItsFileReplacedWhole) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  for (const auto& p : writePaths()) {
    SCOPED_TRACE(p.name);
    const std::string dir = vr::test::scratchDir("OutputMediaLink");
    std::filesystem::create_directories(dir + "/sub");
    const std::string target = dir + "/sub/target" + extension(p), hard = dir + "/sub/hard-link";
    putOld(target, 0640);
    ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
    const std::string link = dir + "/out" + extension(p);
    std::filesystem::create_symlink("sub/target" + extension(p), link);
    ProgramRun r = repair(p, link);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), "sub/target" + extension(p));
    EXPECT_TRUE(readAll(target) == expectedBytes(p.avi));
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_TRUE(readAll(hard) == kOld) << "the file was written in place, not replaced";
    EXPECT_EQ(withoutSideNames(namesIn(dir + "/sub")), (std::set<std::string>{"hard-link", "target" + extension(p)}));

    const std::string dangling = dir + "/new" + extension(p);
    std::filesystem::create_symlink("sub/made" + extension(p), dangling);
    r = repair(p, dangling);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_TRUE(readAll(dir + "/sub/made" + extension(p)) == expectedBytes(p.avi));
  }
}

namespace {

// The first top-level box of the type: offset and size (0 when none).
std::pair<uint64_t, uint64_t> topBox(const Bytes& f, const char* type) {
  for (uint64_t at = 0; at + 8 <= f.size();) {
    const uint64_t size = vr::be::read32(f.data() + at);
    if (size < 8 || size > f.size() - at) break;
    if (std::equal(type, type + 4, f.begin() + long(at + 4))) return {at, size};
    at += size;
  }
  return {0, 0};
}

// A movie atom holding only the reference's movie header: no track.
Bytes movieWithoutTracks() {
  const Bytes ref = readAll(vr::test::fixture("h264_aac_ref.mp4"));
  const auto [moovAt, moovSize] = topBox(ref, "moov");
  const Bytes moov(ref.begin() + long(moovAt), ref.begin() + long(moovAt + moovSize));
  Bytes inner(moov.begin() + 8, moov.end());
  const auto [mvhdAt, mvhdSize] = topBox(inner, "mvhd");
  Bytes out;
  vr::be::put32(out, uint32_t(8 + mvhdSize));
  out.insert(out.end(), {'m', 'o', 'o', 'v'});
  out.insert(out.end(), inner.begin() + long(mvhdAt), inner.begin() + long(mvhdAt + mvhdSize));
  return out;
}

}  // namespace

// Messages that say what is wrong, through the tool.
TEST(OutputMedia, TheMessagesSayWhatIsWrong) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const std::string dir = vr::test::scratchDir("OutputMediaMessages");
  const std::string ref = vr::test::fixture("h264_aac_ref.mp4"), damaged = vr::test::fixture("h264_aac_long.mp4");
  const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
  const std::string audioOnly = dir + "/audio-only.mp4", textOnly = dir + "/text-only.mp4";
  ASSERT_EQ(vr::test::runCommand(ff + "-f lavfi -i sine=frequency=660:duration=2 -c:a aac '" + audioOnly + "'"), 0);
  {
    std::ofstream srt(dir + "/lines.srt");
    srt << "1\n00:00:00,000 --> 00:00:01,500\nA line of text\n\n2\n00:00:01,500 --> 00:00:03,000\nAnother\n";
  }
  ASSERT_EQ(vr::test::runCommand(ff + "-i '" + dir + "/lines.srt' -c:s mov_text '" + textOnly + "'"), 0);
  const std::string noTrack = dir + "/no-track.mp4";
  writeAll(noTrack, movieWithoutTracks());
  // A read error inside the reference's movie atom.
  const auto [moovAt, moovSize] = topBox(readAll(ref), "moov");
  ASSERT_GT(moovSize, 600u);
  const std::string moovFault = std::to_string(moovAt + 300) + "-" + std::to_string(moovAt + 400);
  const std::string avi = vr::test::fixture("avi_long.avi");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> settings;
    std::string line;  // the error line's start
    std::string detail;  // a part of the detail
  } cases[] = {
      {"a reference with no track", {noTrack, damaged, dir + "/a.mp4"}, {}, "error 102: ", "no track"},
      {"a reference of audio alone", {audioOnly, damaged, dir + "/b.mp4"}, {}, "error 102: ", "only 1 audio track"},
      {"a reference of text alone", {textOnly, damaged, dir + "/c.mp4"}, {}, "error 102: ", "only 1 text or other track"},
      {"a read error in the reference's movie atom",
       {ref, damaged, dir + "/d.mp4"},
       {"VR_READ_FAULT_FILE=" + ref, "VR_READ_FAULT_RANGES=" + moovFault},
       "error 102: ",
       "Input/output error"},
      {"an unreadable AVI header",
       {avi, dir + "/e.avi"},
       {"VR_READ_FAULT_FILE=" + avi, "VR_READ_FAULT_RANGES=100-16384"},
       "error 104: ",
       "the header could not be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = runTool(c.args, failingDisk(c.settings));
    EXPECT_EQ(r.status, 2) << r.output;
    const size_t line = r.output.find(c.line);
    if (line == std::string::npos) {
      ADD_FAILURE() << "no '" << c.line << "' line\n" << r.output;
      continue;
    }
    EXPECT_NE(r.output.find(c.detail, line), std::string::npos) << r.output;
    if (!c.settings.empty()) {
      EXPECT_NE(r.output.find("Input/output error", line), std::string::npos) << r.output;
    }
    EXPECT_FALSE(exists(c.args.back()));
  }
}

// Another user's file in a folder where only a file's owner may replace it
// (as /tmp): both engines fail at once with the system's reason and leave
// the file alone.
TEST(OutputMedia, AnotherUsersFileInASharedFolderIsTheSystemsReason) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  const std::string dir = vr::test::scratchDir("OutputMediaSticky");
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  for (const bool avi : {false, true}) {
    SCOPED_TRACE(avi ? "AVI" : "MP4");
    const std::string out = dir + (avi ? "/theirs.avi" : "/theirs.mp4");
    putOld(out, 0666);
    std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  VR_REPAIR_TOOL};
    const auto args = toolArgs(writePaths()[avi ? 3 : 0], out);
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramRun r = runProgram(argv);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("error 108: Can not write repaired file ("), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Operation not permitted"), std::string::npos) << r.output;
    EXPECT_TRUE(readAll(out) == kOld);
  }
}

// With no thread to be had (a limit on the user's processes), the repair
// runs on its own thread alone: it neither ends the process nor keeps a
// descriptor, and the file is the same.
TEST(OutputMedia, NoThreadToBeHadLeavesTheWorkToTheJobsOwnThread) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user of few processes";
  const std::string dir = vr::test::scratchDir("OutputMediaNoThread");
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const Bytes& expected = expectedBytes(false);
  const std::string out = dir + "/out.mp4";
  for (const bool during : {true, false}) {
    SCOPED_TRACE(during ? "written during the scan" : "written after the scan");
    std::filesystem::remove(out);
    const int rc = runInChild({.unprivileged = true}, [&] {
      const struct rlimit none {1, 1};
      if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 99;
      auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
      };
      const auto before = descriptors();
      ProtocolDelegate d;
      {
        auto e = RepairFile::init();
        e->setDelegate(&d);
        e->setWriteDuringScan(during);
        e->repairMOVWithRefFileAtPath(vr::test::fixture("h264_aac_ref.mp4"), vr::test::fixture("h264_aac_long.mp4"),
                                      out);
      }
      if (d.terminal() != "complete") return 1;
      if (descriptors() != before) return 2;
      return readAll(out) == expected ? 0 : 3;
    });
    EXPECT_EQ(rc, 0) << "106: ended by SIGABRT; 1: no completion; 2: a descriptor kept; 3: another file";
  }
}

// The next repair into a folder removes only side files of this machine's
// ended repairs: one of a repair still running (another process of the
// application, writing its file there now), one of another machine sharing
// the folder and any other name stay.
TEST(OutputMedia, OnlySideFilesOfEndedRepairsAreRemoved) {
  VR_REQUIRE_MEDIA_OR_SKIP();
  const WritePath& p = writePaths()[2];  // MP4 without unnamed files
  const std::string dir = vr::test::scratchDir("OutputMediaSideFiles");
  const std::string out = dir + "/out.mp4";
  putOld(out, 0644);
  ASSERT_EQ(repair(p, out, {"VR_KILL_AT=rename"}).status, 109);
  std::set<std::string> left = namesIn(dir);
  left.erase("out.mp4");
  ASSERT_EQ(left.size(), 1u) << "the killed repair left no side file";
  // ".repair-HOST-PID-N.part"
  const std::string ended = *left.begin();
  const std::string host = ended.substr(0, ended.find('-', std::strlen(".repair-")) + 1);
  const std::string running = host + std::to_string(::getpid()) + "-0.part";
  const std::string otherMachine = ".repair-00000000-" + ended.substr(host.size());
  for (const std::string& name : {running, otherMachine, std::string(".out.mp4.part-1-0")})
    writeAll(dir + "/" + name, kOld);
  ASSERT_EQ(repair(p, dir + "/next.mp4").status, 0);
  EXPECT_EQ(namesIn(dir),
            (std::set<std::string>{"out.mp4", "next.mp4", running, otherMachine, ".out.mp4.part-1-0"}));
}
