// Lesson video generation with ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "curriculum.h"
#include "media.h"
#include "service_process.h"

namespace devservice::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode hands the bytes back unchanged, which the exact content comparisons and the offset
// search below depend on. A file that cannot be opened reads as an empty string, so a missing file
// shows up as a failed comparison and not as an exception.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parent directories are created first because ofstream does not create them. An existing file is
// truncated. With the default contents the file is empty, which is enough for the font test, as it
// compares paths only.
void touch(const fs::path& path, const std::string& contents = {}) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << contents;
}

// Runs ffprobe on a file and returns one "key=value" line per reported entry.
std::string probe(const fs::path& file, const fs::path& report) {
  // The paths follow the script as $0 and $1 instead of being pasted into it, so the shell does
  // not reinterpret spaces or quotes in them. A shell is needed at all only for the redirection
  // into the report.
  const std::vector<std::string> argv = {
      "sh", "-c",
      "ffprobe -v error -show_entries stream=codec_name,width,height:format=duration -of default=nw=1 \"$0\" > \"$1\"",
      file.string(), report.string()};
  EXPECT_TRUE(runProgram(argv));
  return readFile(report);
}

// Each text is escaped once as an option value and once more for the filter graph. A colon becomes
// \: and then \\: because the second level escapes the backslash. A quote ends up behind three
// backslashes and a single backslash turns into four, while commas, brackets and semicolons matter
// only to the graph and get one.
TEST(Media, FilterValuesSurviveBothParsingLevels) {
  const std::pair<const char*, const char*> cases[] = {
      {"Candlestick Patterns", "Candlestick Patterns"},
      {"Stop: Loss", R"(Stop\\: Loss)"},
      {"Trader's", R"(Trader\\\'s)"},
      {"SMA, EMA [50]; RSI", R"(SMA\, EMA \[50\]\; RSI)"},
      {R"(a\b)", R"(a\\\\b)"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escapeFilterValue(text), escaped) << text;
}

TEST(Media, ArgumentsAskForAFaststartH264AacMp4) {
  const VideoJob job{"Title", 25, 330, "/media/basics_1.mp4"};
  const auto args = ffmpegArguments(job, "/media/basics_1.mp4.part", fs::path("/fonts/DejaVuSans.ttf"));
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.front(), "ffmpeg");
  EXPECT_EQ(args.back(), "/media/basics_1.mp4.part");
  // Gives the argument after the first occurrence of a flag. A flag that is missing or stands last
  // yields "<absent>", so the comparison fails readably instead of reading past the end.
  auto after = [&](const std::string& flag) {
    const auto it = std::find(args.begin(), args.end(), flag);
    return it == args.end() || it + 1 == args.end() ? std::string("<absent>") : *(it + 1);
  };
  EXPECT_EQ(after("-c:v"), "libx264");
  EXPECT_EQ(after("-preset"), "ultrafast");
  EXPECT_EQ(after("-c:a"), "aac");
  EXPECT_EQ(after("-movflags"), "+faststart");
  EXPECT_EQ(after("-t"), "25");
  // Only the first -f is seen here, so this checks the format of the first input and says nothing
  // about a later one.
  EXPECT_EQ(after("-f"), "lavfi");
  EXPECT_NE(after("-vf").find("fontfile=/fonts/DejaVuSans.ttf"), std::string::npos);
  EXPECT_TRUE(std::any_of(args.begin(), args.end(),
                          [](const std::string& a) { return a.find("s=640x360") != std::string::npos; }));
  EXPECT_TRUE(std::any_of(args.begin(), args.end(),
                          [](const std::string& a) { return a.find("frequency=330") != std::string::npos; }));

  const auto plain = ffmpegArguments(job, "/out.mp4", std::nullopt);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "-vf"), 0) << "no font, no text";
}

TEST(Media, EveryLessonGetsItsOwnFileAndTone) {
  const auto jobs = lessonVideoJobs("/media");
  ASSERT_EQ(jobs.size(), totalLessons());
  // Each pair is compared once. A shared output path would make one lesson's video stand in for
  // another's, since files that exist are not generated again.
  for (std::size_t i = 0; i < jobs.size(); ++i)
    for (std::size_t j = i + 1; j < jobs.size(); ++j) {
      EXPECT_NE(jobs[i].output, jobs[j].output);
      EXPECT_NE(jobs[i].toneHz, jobs[j].toneHz);
    }
  EXPECT_EQ(jobs.front().output, fs::path("/media/basics_1.mp4"));
}

TEST(Media, FindsAPreferredTrueTypeFont) {
  TempDir root;
  EXPECT_EQ(findTitleFont(root.path()), std::nullopt);
  touch(root.path() / "opentype/Inter.otf");
  EXPECT_EQ(findTitleFont(root.path()), std::nullopt) << "only .ttf files count";
  touch(root.path() / "truetype/b/Zeta.ttf");
  touch(root.path() / "truetype/a/Alpha.ttf");
  // Zeta was created before Alpha, so creation order cannot explain this result.
  EXPECT_EQ(findTitleFont(root.path()), root.path() / "truetype/a/Alpha.ttf");
  touch(root.path() / "truetype/dejavu/DejaVuSans.ttf");
  // Alpha still comes first by path, so DejaVuSans must be winning by its name.
  EXPECT_EQ(findTitleFont(root.path()), root.path() / "truetype/dejavu/DejaVuSans.ttf");
  EXPECT_EQ(findTitleFont(root.path() / "missing"), std::nullopt);
}

TEST(Media, GeneratesOnlyMissingVideosAsPlayableMp4) {
  TempDir media;
  const fs::path existing = media.path() / "kept.mp4";
  // The content is not a playable video, so its survival shows that presence alone makes a job
  // count as done.
  touch(existing, "already here");
  // A title with every character the filter graph treats specially.
  const std::vector<VideoJob> jobs = {
      {"Trader's Chart: 50% [RSI], A;B \\ done", 1, 440, media.path() / "new.mp4"},
      {"Kept", 1, 550, existing},
  };
  const std::atomic<bool> stop = false;
  EXPECT_EQ(generateMissingVideos(jobs, findTitleFont(), stop), 1u);
  EXPECT_EQ(readFile(existing), "already here");

  const std::string report = probe(media.path() / "new.mp4", media.path() / "probe.txt");
  EXPECT_NE(report.find("codec_name=h264"), std::string::npos) << report;
  EXPECT_NE(report.find("codec_name=aac"), std::string::npos) << report;
  EXPECT_NE(report.find("width=640\nheight=360"), std::string::npos) << report;
  // Matching only the first decimal leaves room for a container slightly longer than one second,
  // for instance 1.02.
  EXPECT_NE(report.find("duration=1.0"), std::string::npos) << report;
  const std::string bytes = readFile(media.path() / "new.mp4");
  // With moov ahead of mdat a player can start before the whole file has arrived. A missing moov
  // gives npos, the largest value, and fails too.
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat")) << "index not moved to the front";

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(media.path())) left.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"kept.mp4", "new.mp4", "probe.txt"})) << "temporary file left behind";

  // A failed run leaves neither the target nor a temporary file.
  const VideoJob impossible{"x", 1, 440, media.path() / "no-such-dir" / "x.mp4"};
  EXPECT_FALSE(generateVideo(impossible, std::nullopt));
  EXPECT_FALSE(fs::exists(media.path() / "no-such-dir"));
}

TEST(Media, ServiceLeavesExistingVideosAloneAtStart) {
  TempDir media;
  // The placeholders must be in place before the service is constructed, because the files present
  // at start are what is being tested.
  for (const VideoJob& job : lessonVideoJobs(media.path())) touch(job.output, "placeholder");
  ServiceProcess service({.arguments = {"--media-dir", media.path().string()}, .noMedia = false});
  for (const VideoJob& job : lessonVideoJobs(media.path())) EXPECT_EQ(readFile(job.output), "placeholder");
}

}  // namespace
}  // namespace devservice::testing
