#pragma once
// The AVI repair engine: one object per job, repaired without a reference and
// without any of the damaged file's indexes. The job takes the main header and
// the stream headers and formats from the first 50 KiB, collects every video
// chunk ('00db'/'00dc') and audio chunk ('01wb') whose size is plausible and
// that another chunk code, an index, a list or the end of the file follows
// (or zeros that run to the end of the file or of the RIFF part: a wiped
// index), and writes a new RIFF 'AVI ' file around copies of them with OpenDML
// indexes. Stream 00 is video, stream 01 audio; further streams are left out,
// and a file without an audio stream header is repaired with its video stream
// alone. All integers are little-endian.
//
// The job refuses a damaged path that is no readable regular file (104, with
// the system's reason) and says in every 107 which test failed. The output is
// made once, at the start of the job, as an OutputFile that takes the output
// path's place only when it is written and synced: a job that fails or is
// killed leaves the path as it was, and one that is stopped and left behind
// never creates its output again.
//
// The class is defined step by step, one file of this folder each:
// AviCheck.cpp (the validity check), RepairFileAvi.cpp (the job),
// AviHeader.cpp (header analysis and the reasons of a 107), AviChunkScan.cpp
// (chunk scan and the masks of possible chunk codes), AviLayout.cpp (sizes
// and offsets of the repaired file), AviIndexWriter.cpp (its header and
// indexes), AviWriter.cpp (the writer, which copies the chunks) and
// AviOutput.cpp (the output file); AviReader reads the damaged file.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "repair/avi/AviReader.h"
#include "repair/io/OutputFile.h"
#include "repair/RepairFileDelegate.h"
#include "repair/Sleeper.h"

class RepairFileAvi : public std::enable_shared_from_this<RepairFileAvi> {
 public:
  RepairFileAvi();
  ~RepairFileAvi();
  RepairFileAvi(const RepairFileAvi&) = delete;
  RepairFileAvi& operator=(const RepairFileAvi&) = delete;
  static std::shared_ptr<RepairFileAvi> init() { return std::make_shared<RepairFileAvi>(); }

  void setDelegate(RepairFileDelegate* d) { delegate_ = d; }
  RepairFileDelegate* delegate() const { return delegate_; }

  // Synchronous check on the main thread before the job; sets `db`.
  bool fileValidityCheckAtPath(const std::string& path);
  // The job: damaged path, output path. Runs on the calling (repair worker)
  // thread and ends in the writer or in error 107.
  void retrieveAudioVideoSamplesForFileAtPath(const std::string& corrupt,
                                              const std::string& repaired);
  // The writer: the damaged file's read handle and the output path.
  void constructRIFFListWithFileHandle(vr::AviReader& fileHandle, const std::string& repaired);

  void setStopflag(bool v) { stopflag_.store(v); }
  bool stopflag() const { return stopflag_.load(); }
  void setPauseRepairingAVI(bool v) { pauseRepairingAVI_.store(v); }
  bool pauseRepairingAVI() const { return pauseRepairingAVI_.load(); }
  // Tests replace the 1 s pause sleep.
  void setSleeper(vr::Sleeper s) { sleeper_ = std::move(s); }

  // A repaired file made anew (none stood at the output path) gets mode
  // 0600 instead of the usual one; a file that is replaced keeps its mode.
  void setPrivateOutput(bool on) { privateOutput_ = on; }

  // Waits while the pause flag is set, in 1 s steps.
  void waitWhilePaused();

  static uint32_t fourByteRead(const uint8_t* bytes);
  static std::vector<uint8_t> convertIntToData(uint64_t value);
  static std::vector<uint8_t> convertIntTo8byteData(uint64_t value);
  // The bytes of the damaged file that could not be read in the last job
  // (read by the scan and written to the repaired file as zeros). Read it
  // once the job has returned.
  const vr::UnreadableRanges& unreadableBytes() const { return unreadable_; }
  // Tests choose the damaged file's read window (at least one scan block and
  // its look-ahead); a window of one block reads the file block by block.
  void setReadWindowSize(size_t bytes) { readWindow_ = bytes; }

  // Chunk size bounds of the scan: a size field of 0 or above the stream's
  // bound is no chunk. The bound is taken from the file's own headers (the
  // suggested buffer sizes, the picture size, the audio byte rate), with a
  // margin, and is never below kMaxChunkSize nor above kMaxChunkSizeCap.
  static constexpr uint64_t kMaxChunkSize = 9999999;
  static constexpr uint64_t kMaxChunkSizeCap = uint64_t(1) << 30;
  // The bounds of the last job's scan, for video and for audio chunks.
  uint64_t videoChunkLimit() const { return videoChunkLimit_; }
  uint64_t audioChunkLimit() const { return audioChunkLimit_; }
  // Chunks of the last job that another code confirmed but whose size is
  // above their stream's bound: left out, and said in the log.
  uint64_t oversizedChunks() const { return oversizedChunks_; }
  // Files of this size or less cannot be repaired (error 107).
  static constexpr uint64_t kMinRepairableSize = 524288;
  // The repaired file keeps the format's 32-bit sizes: it must stay below this.
  static constexpr uint64_t kOutputLimit = uint64_t(1) << 32;

  // Chunks that the scan found but left out because the repaired file would
  // have reached the output limit: once one chunk does not fit, every later
  // one is left out, so the repaired file holds the damaged file's chunks up
  // to that point. Bytes count the chunks' headers and data.
  uint64_t leftOutChunks() const { return leftOutChunks_; }
  uint64_t leftOutBytes() const { return leftOutBytes_; }
  // Tests lower the output limit to see the cut on small files.
  void setOutputLimit(uint64_t bytes) { outputLimit_ = bytes; }

  // Header pieces copied from the damaged file; the fixed-size
  // ones always hold their full length (zero where nothing was read).
  std::vector<uint8_t> avihdata1;           // 20 bytes at 'avih' + 4
  std::vector<uint8_t> avihdata2;           // 36 bytes at 'avih' + 28
  std::vector<uint8_t> videocodec;          // 4 bytes at 'vids' + 4
  std::vector<uint8_t> audiocodec;          // 4 bytes at 'auds' + 4
  std::vector<uint8_t> videoscaleratedata;  // 8 bytes at + 20 (dwScale, dwRate)
  std::vector<uint8_t> audioscaleratedata;
  std::vector<uint8_t> videoscaledata;      // 4 bytes at + 28 (dwStart)
  std::vector<uint8_t> audioscaledata;
  // The stream header's dwSampleSize (4 bytes at + 44). The writer puts it in
  // the dwSampleSize slot, where the source's dwStart would break timing.
  std::vector<uint8_t> videostrhsamplesizedata;
  std::vector<uint8_t> audiostrhsamplesizedata;
  // Size of the stream format: the bytes actually read, at most the size
  // field at + 60.
  uint64_t videostrfsize = 0;
  uint64_t audiostrfsize = 0;
  std::vector<uint8_t> videostrfdata;       // at + 64
  std::vector<uint8_t> audiostrfdata;
  std::vector<uint8_t> videostrfcodecdata;  // 4 bytes at + 80
  std::vector<uint8_t> audiostrfcodecdata;

  bool avihscaleratedatafound = false;
  bool videocodecfound = false;
  bool audiocodecfound = false;
  bool videostrfcodecfound = false;
  bool audiostrfcodecfound = false;

  // True when the first code the validity check met was "00db".
  bool db = false;
  // True when the header analysis found the video stream and no audio stream
  // header: the repaired file holds the video stream alone (no audio 'strl',
  // no 'ix01').
  bool videoOnly = false;

  // Chunk tables, 1-based (index 0 holds 0). Offsets are file positions of a
  // chunk's code; sizes its size field. They grow as needed.
  uint64_t videosamplecount = 0;
  uint64_t audiosamplecount = 0;
  std::vector<uint64_t> videosamplesizearray;
  std::vector<uint64_t> videosampleoffsetarray;
  std::vector<uint64_t> audiosamplesizearray;
  std::vector<uint64_t> audiosampleoffsetarray;
  uint64_t videosamplesize = 0;  // size field of the chunk being examined

  // Layout numbers of the repaired file.
  uint64_t ix00size = 0;
  uint64_t ix01size = 0;
  uint64_t videoindxsize = 0;
  uint64_t audioindxsize = 0;
  uint64_t ix00location = 0;
  uint64_t ix01location = 0;
  uint64_t videostrlListsize = 0;
  uint64_t audiostrlListsize = 0;
  uint64_t AVILISTsize = 0;
  uint64_t baseoffsetforvideo = 0;
  uint64_t videodatasize = 0;
  uint64_t audiodatasize = 0;
  uint64_t movisize = 0;
  uint64_t RIFFLISTsize = 0;
  uint64_t baseoffsetforaudio = 0;

 private:
  size_t readWindow_ = vr::AviReader::kDefaultWindow;
  void analyseHeaderCode(vr::AviReader& file, uint64_t x, const uint8_t* code);
  bool scanChunks(vr::AviReader& file);
  void recordChunk(bool video, uint64_t offset, uint64_t size);
  void computeChunkLimits();
  bool isFollowingCode(const uint8_t* p) const;
  void findPartEnds(vr::AviReader& file);
  bool zerosToPartEnd(vr::AviReader& file, uint64_t x, uint64_t end);
  uint64_t headerSize() const;
  std::string headerProblem(uint64_t z, const std::vector<uint8_t>& head) const;
  std::string headerReadProblem(vr::AviReader& file, uint64_t headSize) const;
  std::string openOutput(const std::string& repaired, const vr::AviReader& damaged);
  void dropOutput(bool written);
  bool closeOutput(std::string* problem = nullptr);
  void closeStoppedOutput();
  void computeLayout();
  std::vector<uint8_t> headerAndIndexes();
  void sendError(int32_t code, const std::string& detail = {});
  void sendTask(const char* task);
  void sendProgress(int32_t percent);
  void sendAttribute(const char* key, const std::string& value);

  RepairFileDelegate* delegate_ = nullptr;
  vr::UnreadableRanges unreadable_;
  std::atomic<bool> stopflag_{false};
  std::atomic<bool> pauseRepairingAVI_{false};
  vr::Sleeper sleeper_ = vr::realSleeper();
  uint64_t projectedOutputSize_ = 0;  // running size of the repaired file during the scan
  uint64_t outputLimit_ = kOutputLimit;
  uint64_t leftOutChunks_ = 0;
  uint64_t leftOutBytes_ = 0;
  uint64_t videoChunkLimit_ = kMaxChunkSize;
  uint64_t audioChunkLimit_ = kMaxChunkSize;
  uint64_t oversizedChunks_ = 0;
  // The first chunk left out for its size, for the log.
  uint64_t oversizedOffset_ = 0;
  uint64_t oversizedSize_ = 0;
  // Stream numbers below this are streams of the file ('NNdc', 'NNwb', 'ixNN').
  uint32_t streamCount_ = 2;
  uint32_t streamHeadersMet_ = 0;
  // The ends of the file's RIFF parts before the end of the file, then the
  // end of the file, for the scan.
  std::vector<uint64_t> partEnds_;
  // The zero run the scan checked last: from `from` to `partEnd` all zero,
  // or a byte other than zero at `to`.
  struct ZeroRun {
    uint64_t partEnd = 0, from = 0, to = 0;
    bool allZero = false;
  };
  ZeroRun zeroRun_;  // 'strh' codes before the 'movi' list in the first 50 KiB
  // dwSuggestedBufferSize of the video and audio stream headers.
  uint64_t videoSuggestedBuffer_ = 0;
  uint64_t audioSuggestedBuffer_ = 0;
  bool videostrfTooLarge_ = false;
  bool audiostrfTooLarge_ = false;
  // Codes the header analysis met, for the reason of a 107.
  bool avihMet_ = false;
  bool vidsMet_ = false;
  bool audsMet_ = false;
  bool moviMet_ = false;
  // The output from the start of the job on, its descriptor, and whether the
  // job opens it (the writer alone, as tests call it, opens it itself).
  std::unique_ptr<vr::OutputFile> output_;
  int outFd_ = -1;
  bool jobOutput_ = false;
  bool privateOutput_ = false;
};
