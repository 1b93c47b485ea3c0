/*
 * Gathers the strings as header-level constants, so code that sends a text and code that compares
 * it can share one spelling.
 */
#pragma once
// Task texts and attribute keys sent through RepairFileDelegate (exact texts).

namespace vr {

// This text ends in three dots, while the four task texts after it end in two; a comparison has to
// match them exactly.
inline constexpr const char* kTaskAnalyzingVideoFile = "Analyzing video file...";
inline constexpr const char* kTaskLocatingForks = "Locating audio / video data forks..";
inline constexpr const char* kTaskWritingForks = "Writing audio / video data forks..";
inline constexpr const char* kTaskAnalyzingTheFile = "Analyzing the file..";
inline constexpr const char* kTaskRepairingTheFile = "Repairing the file..";

inline constexpr const char* kAttrVideo = "video";
inline constexpr const char* kAttrFps = "fps";
inline constexpr const char* kAttrTrack = "track";
inline constexpr const char* kAttrDuration = "duration";
inline constexpr const char* kAttrAudio = "audio";

}  // namespace vr
