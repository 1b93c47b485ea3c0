/*
 * Runs ffprobe and ffmpeg through the shell and turns what they print into packet lists, stream
 * fields and a MediaInfo. The calls go through runCommand, which joins stderr to stdout, so each
 * parser here either drops the tools' messages or counts them as its result. File names pass
 * through shellQuote before they enter a command. The rest finds fixtures, makes scratch folders
 * and decides whether media tests may be skipped.
 */
#include "support/MediaCheck.h"

#include "support/FileBytes.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace vr::test {

namespace {
// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens it again. it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
}  // namespace

std::vector<Packet> packets(const std::string& path) {
  std::string out;
  runCommand("ffprobe -v error -show_entries packet=stream_index,pos,size -of csv=p=0 " + shellQuote(path), &out);
  std::vector<Packet> list;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    Packet p{};
    unsigned long long size = 0, pos = 0;
    // ffprobe prints the fields in its own order, size before pos, whatever order the command
    // names them in. A line without three numbers, such as an error message or a packet with pos
    // N/A, is dropped.
    if (std::sscanf(line.c_str(), "%d,%llu,%llu", &p.stream, &size, &pos) == 3) {
      p.size = size;
      p.pos = pos;
      list.push_back(p);
    }
  }
  return list;
}

// Packets are matched by content alone, so their order and position in the output do not count.
// The map holds how often each content occurs there.
Kept packetsKept(const std::string& recording, int stream, const std::function<bool(const Packet&)>& intact,
                 const std::string& out, int outStream) {
  const std::vector<uint8_t> have = readAll(out);
  std::map<std::string, int> contents;
  for (const auto& p : packets(out))
    if (p.stream == outStream && p.pos + p.size <= have.size())
      ++contents[std::string(have.begin() + static_cast<long>(p.pos), have.begin() + static_cast<long>(p.pos + p.size))];
  const std::vector<uint8_t> bytes = readAll(recording);
  Kept kept;
  for (const auto& p : packets(recording)) {
    if (p.stream != stream || p.pos + p.size > bytes.size() || !intact(p)) continue;
    ++kept.intact;
    auto it = contents.find(
        std::string(bytes.begin() + static_cast<long>(p.pos), bytes.begin() + static_cast<long>(p.pos + p.size)));
    // Each output packet is used up by one match: two identical packets in the recording with a
    // single copy in the output give intact 2, got 1.
    if (it != contents.end() && it->second > 0) {
      --it->second;
      ++kept.got;
    }
  }
  return kept;
}

int decodeErrorLines(const std::string& path) {
  std::string out;
  runCommand("ffmpeg -nostdin -v error -i " + shellQuote(path) + " -f null -", &out);
  int lines = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) ++lines;
  return lines;
}

double streamField(const std::string& path, const char* stream, const char* field) {
  // Kept quiet: runCommand gathers stderr too, and a message in front of the
  // number would read as 0.
  std::string out;
  runCommand(std::string("ffprobe -v quiet -select_streams ") + stream + " -show_entries stream=" + field +
                 " -of csv=p=0 " + shellQuote(path),
             &out);
  return std::atof(out.c_str());
}

double streamSeconds(const std::string& path, const char* stream) { return streamField(path, stream, "duration"); }

bool mediaRequired() {
  const char* v = std::getenv("VR_REQUIRE_MEDIA");
  return v && std::string(v) == "1";
}

bool fileExists(const std::string& path) {
  // stat follows links, so a dangling link counts as missing here, unlike in pathExists.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string fixture(const std::string& name) { return std::string(VR_FIXTURE_DIR) + "/" + name; }

int runCommand(const std::string& command, std::string* output) {
  std::string cmd = command + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  std::string out;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // The pipe has been read to its end by now, so the command cannot be stuck on a full pipe while
  // pclose waits for it.
  int status = ::pclose(p);
  // Replaces earlier contents, which lets probeMedia reuse one string; if popen fails, the string
  // stays as it was.
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveFfmpeg() {
  static const bool have = runCommand("command -v ffmpeg && command -v ffprobe") == 0;
  return have;
}

MediaInfo probeMedia(const std::string& path) {
  MediaInfo info;
  const std::string q = shellQuote(path);
  std::string out;
  // runCommand gathers stderr too (its 2>&1 comes last and would undo a
  // redirection of the whole command): ffprobe's own 2>/dev/null keeps its
  // messages, decode errors among them, out of what is parsed.
  if (runCommand("{ ffprobe -v error -show_entries format=duration:stream=codec_type,codec_name "
                 "-of default=noprint_wrappers=1 " + q + " 2>/dev/null; }",
                 &out) == 0) {
    info.opened = true;
    std::istringstream in(out);
    std::string line, lastCodec;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      // Within a stream ffprobe prints codec_name before codec_type, so the name is held until the
      // type tells where it belongs. The first video and the first audio stream win.
      if (k == "codec_name") lastCodec = v;
      else if (k == "codec_type") {
        ++info.streams;
        if (v == "video" && info.videoCodec.empty()) info.videoCodec = lastCodec;
        if (v == "audio" && info.audioCodec.empty()) info.audioCodec = lastCodec;
      } else if (k == "duration") {
        info.duration = std::atof(v.c_str());
      }
    }
  }
  if (!info.videoCodec.empty() &&
      runCommand("{ ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                 "stream=nb_read_frames -of default=nokey=1:noprint_wrappers=1 " + q +
                 " 2>/dev/null; }",
                 &out) == 0) {
    info.videoFrames = std::atoll(out.c_str());
  }
  // Here stderr is wanted: any message makes the decode unclean, even with exit status 0.
  int rc = runCommand("ffmpeg -nostdin -v error -i " + q + " -f null -", &out);
  info.decodeErrors = out;
  info.decodesCleanly = rc == 0 && out.empty();
  return info;
}

std::string scratchDir(const std::string& testName) {
  // Tests run in parallel processes: the running test's own name keeps two
  // tests that pass the same name from removing each other's files.
  std::string unique = testName;
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    unique += std::string("-") + info->test_suite_name() + "." + info->name();
  std::filesystem::path dir = std::filesystem::path(VR_BINARY_DIR) / "scratch" / unique;
  // Each call empties the folder, so a test should keep the returned path rather than ask again
  // with the same name.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace vr::test
