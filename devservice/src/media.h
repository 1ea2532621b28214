#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devservice {

// One lesson video to make: a title card with a steady tone.
struct VideoJob {
  std::string title;
  int durationSeconds = 0;
  int toneHz = 440;
  std::filesystem::path output;
};

// One job per lesson of the curriculum, each with its own tone.
std::vector<VideoJob> lessonVideoJobs(const std::filesystem::path& mediaDir);

// A TrueType font under `fontRoot` for the titles (DejaVu Sans preferred), if any.
std::optional<std::filesystem::path> findTitleFont(const std::filesystem::path& fontRoot = "/usr/share/fonts");

// Escapes text for an option value inside an ffmpeg filter graph, which is parsed twice:
// once as the filter's options, once as the graph.
std::string escapeFilterValue(std::string_view text);

// The ffmpeg argument vector (program name first) writing `job` as MP4 to `target`.
std::vector<std::string> ffmpegArguments(const VideoJob& job, const std::filesystem::path& target,
                                         const std::optional<std::filesystem::path>& font);

// Runs a program with its arguments, no shell, stdout sent to our stderr so our stdout
// stays the start-up protocol. Returns true when it exits with status 0.
bool runProgram(const std::vector<std::string>& argv);

// Makes the video into a temporary file beside the target and renames it into place,
// so a crash or a second service sharing the folder never sees half a file.
bool generateVideo(const VideoJob& job, const std::optional<std::filesystem::path>& font);

// Generates the jobs whose output is missing or empty, one after the other (x264 already
// uses both cores), until done or asked to stop. Returns how many it made.
std::size_t generateMissingVideos(const std::vector<VideoJob>& jobs, const std::optional<std::filesystem::path>& font,
                                  const std::atomic<bool>& stopRequested);

}  // namespace devservice
