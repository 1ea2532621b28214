// Online lesson streams: who may watch, ranges for seeking, ids that name no lesson.
#include <gtest/gtest.h>

#include <fstream>

#include "service_process.h"

namespace devservice::testing {
namespace {

// Members are built in the order they are declared, and each needs the one before it: the folder,
// the service reading from it, the client, then the token. They are destroyed in reverse, so the
// folder outlives the service.
class Stream : public ::testing::Test {
 protected:
  // A stand-in lesson file: the stream serves the bytes as they are.
  static std::filesystem::path mediaWithOneLesson(const TempDir& dir) {
    std::filesystem::create_directories(dir.path() / "media");
    std::ofstream out(dir.path() / "media" / "basics_1.mp4", std::ios::binary);
    // Byte i holds i % 251, so the pattern does not line up with round offsets: byte 0 is 0 while
    // byte 1000 is 247. A range served from the wrong place shows up in the comparison.
    for (int i = 0; i < 5000; ++i) out.put(static_cast<char>(i % 251));
    return dir.path() / "media";
  }

  TempDir media;
  ServiceProcess service{ServiceProcess::Options{{"--media-dir", mediaWithOneLesson(media).string()}, {}, true}};
  Api api{service};
  std::string student = api.tokenFor(kStudentEmail, kStudentPassword, "fp-stream");
};

TEST_F(Stream, EnrolledStudentStreamsWithRanges) {
  const Reply whole = api.get("/api/video/stream?subject=basics&videoId=1", student);
  EXPECT_EQ(whole.status, 200);
  ASSERT_EQ(whole.body.size(), 5000u);
  // 300 % 251 is 49. The cast matters for pattern values above 127, which a signed char would turn
  // negative.
  EXPECT_EQ(static_cast<unsigned char>(whole.body[300]), 300 % 251);

  // An open range runs to the end: 4000 bytes, numbered 1000 to 4999 because the last position is
  // inclusive.
  const Reply part = api.get("/api/video/stream?subject=basics&videoId=1", student, {{"Range", "bytes=1000-"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, whole.body.substr(1000));
  EXPECT_EQ(part.headers.find("Content-Range")->second, "bytes 1000-4999/5000");
}

TEST_F(Stream, RefusalsTable) {
  const std::string guest = api.tokenFor(kGuestEmail, kGuestPassword, "fp-stream-guest");
  struct Case {
    const char* name;
    std::string path;
    std::string token;
    int status;
  };
  // No token gives 401, a signed-in account without the course 403, and an enrolled student asking
  // for something that cannot be served 404. The path case decodes to "../..", and only
  // basics_1.mp4 was written, so lesson 2 has no file.
  const Case cases[] = {
      {"no token", "/api/video/stream?subject=basics&videoId=1", "", 401},
      {"not enrolled", "/api/video/stream?subject=basics&videoId=1", guest, 403},
      {"unknown lesson", "/api/video/stream?subject=basics&videoId=99", student, 404},
      {"a path for an id", "/api/video/stream?subject=..%2F..&videoId=x", student, 404},
      {"lesson without a file", "/api/video/stream?subject=basics&videoId=2", student, 404},
  };
  for (const Case& c : cases) {
    const Reply reply = api.get(c.path, c.token);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // The default is true, so a reply that lacks the field fails too.
    EXPECT_EQ(reply.json.value("success", true), false) << c.name;
  }
}

}  // namespace
}  // namespace devservice::testing
