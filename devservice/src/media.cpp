/*
 * Makes the lesson videos by running ffmpeg once per missing file. The curriculum becomes a list
 * of jobs; for each one whose output is missing or empty, an argument vector is built, ffmpeg is
 * run as a child process and waited for, and the finished file is renamed into place. Progress and
 * failures go to stderr, and a failed job does not stop the ones after it. Without a font the
 * videos are still made, only with no title or clock.
 */
#include "media.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "curriculum.h"

extern char** environ;

namespace devservice {

namespace fs = std::filesystem;

std::vector<VideoJob> lessonVideoJobs(const fs::path& mediaDir) {
  std::vector<VideoJob> jobs;
  // Counts on across modules, so no two lessons share a tone: 220 Hz, then 275, then 330.
  int index = 0;
  for (const Module& module : curriculum())
    for (const Lesson& lesson : module.lessons) {
      // Tones a few semitones apart, so a lesson is recognisable by ear as well.
      jobs.push_back(
          {lesson.title, lesson.durationSeconds, 220 + 55 * index++, mediaDir / lessonFilename(module, lesson)});
    }
  return jobs;
}

// An iteration error, such as a missing root, ends the scan without throwing, and the fonts found
// up to then are still used.
std::optional<fs::path> findTitleFont(const fs::path& fontRoot) {
  std::error_code error;
  std::vector<fs::path> fonts;
  for (fs::recursive_directory_iterator it(fontRoot, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file(error) && it->path().extension() == ".ttf") fonts.push_back(it->path());
  if (fonts.empty()) return std::nullopt;
  for (const char* preferred : {"DejaVuSans-Bold.ttf", "DejaVuSans.ttf"}) {
    const auto found = std::find_if(fonts.begin(), fonts.end(),
                                    [&](const fs::path& font) { return font.filename() == preferred; });
    if (found != fonts.end()) return *found;
  }
  // Directory order is unspecified, so the smallest path keeps the choice the same from run to
  // run.
  return *std::min_element(fonts.begin(), fonts.end());
}

// For "a:b" the inner pass gives a\:b and the outer one a\\:b; the graph parser then strips one
// level and the option parser the other. The inner pass must run first, so that the outer one also
// escapes the backslashes it added.
std::string escapeFilterValue(std::string_view text) {
  auto escape = [](std::string_view in, std::string_view special) {
    std::string out;
    for (char c : in) {
      if (special.find(c) != std::string_view::npos) out.push_back('\\');
      out.push_back(c);
    }
    return out;
  };
  // Inner level: the filter's own option parser. Outer level: the graph parser.
  return escape(escape(text, "\\':"), "\\'[],;");
}

std::vector<std::string> ffmpegArguments(const VideoJob& job, const fs::path& target,
                                         const std::optional<fs::path>& font) {
  const std::string seconds = std::to_string(job.durationSeconds);
  std::vector<std::string> args = {
      "ffmpeg",   "-hide_banner",
      "-nostdin", "-loglevel",
      "error",    "-y",
      "-f",       "lavfi",
      "-i",       "color=c=0x0D1117:s=640x360:r=25:d=" + seconds,
      "-f",       "lavfi",
      "-i",       "sine=frequency=" + std::to_string(job.toneHz) + ":sample_rate=44100:duration=" + seconds,
  };
  if (font) {
    // The title, centred, and a running clock under it so a seek shows on the picture.
    const std::string fontfile = "drawtext=fontfile=" + escapeFilterValue(font->string());
    // The title sets expansion=none so that a percent sign is drawn as it stands. The clock leaves
    // expansion on, because %{pts:hms} has to be evaluated for each frame.
    args.push_back("-vf");
    args.push_back(fontfile + ":expansion=none:text=" + escapeFilterValue(job.title) +
                   ":fontcolor=white:fontsize=22:x=(w-text_w)/2:y=(h-text_h)/2," + fontfile + ":text=" +
                   escapeFilterValue("%{pts:hms}") + ":fontcolor=0x00C853:fontsize=18:x=(w-text_w)/2:y=h-60");
  }
  // The format is named with -f mp4 because generateVideo passes a target ending in .part- and a
  // process id, from which ffmpeg could not tell the container.
  const std::vector<std::string> encoding = {
      "-map",      "0:v",      "-map",      "1:a",        "-c:v", "libx264", "-preset",
      "ultrafast", "-pix_fmt", "yuv420p",   "-c:a",       "aac",  "-b:a",    "96k",
      "-t",        seconds,    "-movflags", "+faststart", "-f",   "mp4",     target.string(),
  };
  args.insert(args.end(), encoding.begin(), encoding.end());
  return args;
}

// argv must hold at least the program name. The pointers borrow its strings, and the list ends
// with the null that posix_spawnp requires.
bool runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);

  // The service blocks SIGINT/SIGTERM to take them on one thread; the child must not
  // inherit that, or it could not be interrupted.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags the mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t child = 0;
  // The error number is returned, not left in errno, which is why it goes to strerror directly.
  const int error = posix_spawnp(&child, pointers[0], &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", pointers[0], std::strerror(error));
    return false;
  }
  int status = 0;
  // A signal handler can interrupt the wait; only then is it tried again.
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return false;
  // A child killed by a signal has no exit status and counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::size_t generateMissingVideos(const std::vector<VideoJob>& jobs, const std::optional<fs::path>& font,
                                  const std::atomic<bool>& stopRequested) {
  std::size_t made = 0;
  for (const VideoJob& job : jobs) {
    // Checked only between videos, so one already being made is finished first.
    if (stopRequested) break;
    std::error_code error;
    // On error file_size returns the largest value, which is above 0, so a missing file is
    // recognised by error alone.
    if (fs::file_size(job.output, error) > 0 && !error) continue;
    // A failure here is not reported on its own: ffmpeg then cannot write its file, and the job is
    // logged as failed.
    fs::create_directories(job.output.parent_path(), error);
    std::fprintf(stderr, "media: generating %s\n", job.output.filename().c_str());
    if (generateVideo(job, font))
      ++made;
    else
      std::fprintf(stderr, "media: failed to generate %s\n", job.output.c_str());
  }
  return made;
}

bool generateVideo(const VideoJob& job, const std::optional<fs::path>& font) {
  fs::path partial = job.output;
  // The process id keeps two services sharing the folder from writing the same partial file.
  // Staying in the same folder keeps the rename within one file system, where it replaces the
  // target in one step.
  partial += ".part-" + std::to_string(getpid());
  const bool made = runProgram(ffmpegArguments(job, partial, font));
  std::error_code error;
  if (made) fs::rename(partial, job.output, error);
  if (!made || error) {
    // Reached also when only the rename failed, so no partial file is left behind in either case.
    // The result of the removal is ignored.
    fs::remove(partial, error);
    return false;
  }
  return true;
}

}  // namespace devservice
