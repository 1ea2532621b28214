// Offline lessons: licence records with the sealed content key, and the lesson files in the
// stored layout (16-byte IV, then the MP4 in AES-256-CBC with PKCS#7 padding).
#include "routes_offline.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fstream>
#include <memory>
#include <mutex>

#include "auth.h"
#include "curriculum.h"
#include "http_json.h"
#include "json_fields.h"
#include "key_envelope.h"
#include "store.h"

namespace devservice {

namespace {

namespace fs = std::filesystem;

// The mutex guards every other field. Functions that take an OfflineState& expect the caller to
// hold it already; they must not lock it again, since std::mutex is not recursive.
struct OfflineState {
  std::mutex mutex;
  fs::path dataDir;
  fs::path mediaDir;
  std::string secret;         // 32 bytes, kept in the data folder
  long long wrongOffset = 0;  // 0: no fault
  int wrongOffsetTimes = 0;   // < 0: unlimited
};

// One instance for the whole process, created on first use; C++ makes that initialisation
// thread-safe. The fields still need the mutex.
OfflineState& state() {
  static OfflineState s;
  return s;
}

// Returns the raw 32 bytes of HMAC-SHA256, the size of an AES-256 key. They may contain zero
// bytes, so the string is built with an explicit length.
std::string hmac(const std::string& key, const std::string& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

// The secret every lesson key derives from; the same data folder keeps giving the same
// keys and files, so a transfer resumed after a restart still fits its first part.
const std::string& secretLocked(OfflineState& s) {
  // The caller holds s.mutex. The file is read once and then served from memory, until
  // configureOfflineLessons clears the copy.
  if (!s.secret.empty()) return s.secret;
  const fs::path file = s.dataDir / "offline-lessons.key";
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing file reads as 0 bytes and takes the same path as one of the wrong length: a new
  // secret is made and written. Every lesson key and IV depends on these bytes, so changing them
  // changes all of them.
  if (bytes.size() != 32) {
    bytes.assign(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), 32) != 1)
      throw std::runtime_error("no secure random bytes");
    fs::create_directories(s.dataDir);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), 32);
    if (!out) throw std::runtime_error("cannot store the lesson-key secret");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  s.secret = bytes;
  return s.secret;
}

// The label keeps keys and IVs apart although both come from one secret. The zero bytes mark where
// each part ends, so "ab" with "c" and "a" with "bc" give different keys. Changing this layout
// would leave files already encrypted with keys that no longer match.
std::string lessonKey(OfflineState& s, const std::string& subject, const std::string& videoId) {
  return hmac(secretLocked(s), std::string("content-key") + '\0' + subject + '\0' + videoId);
}

// Keeps the first 16 of the 32 HMAC bytes, which is one AES block. As it is derived and not
// random, encrypting the same video again gives the same file.
std::string lessonIv(OfflineState& s, const std::string& subject, const std::string& videoId) {
  return hmac(secretLocked(s), std::string("iv") + '\0' + subject + '\0' + videoId).substr(0, 16);
}

// Encrypts the lesson video into the stored layout, streaming, into a temporary file that is
// renamed when complete. Kept until the video changes.
fs::path encryptedLesson(const std::string& subject, const std::string& videoId) {
  OfflineState& s = state();
  // Held for the whole encryption, so two requests for one lesson cannot write the same temporary
  // file. The second waits and then finds the finished copy. Other users of the state wait as
  // well.
  std::lock_guard lock(s.mutex);
  const std::string name = subject + "_" + videoId;
  const fs::path source = s.mediaDir / (name + ".mp4");
  std::error_code error;
  // An absent or empty video gives an empty path, which downloadLesson answers with 404.
  if (!fs::exists(source, error) || fs::file_size(source, error) == 0) return {};
  const fs::path target = s.dataDir / "offline" / (name + ".enc");
  // A copy at least as new as the video is reused. If the video is replaced later, its newer time
  // makes this test fail and the lesson is encrypted again.
  if (fs::exists(target, error) && fs::last_write_time(target, error) >= fs::last_write_time(source, error))
    return target;

  fs::create_directories(target.parent_path());
  const std::string key = lessonKey(s, subject, videoId);
  const std::string iv = lessonIv(s, subject, videoId);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1)
    throw std::runtime_error("AES-256-CBC failed");
  // The unfinished file sits in the same folder as the target, so the rename stays within one file
  // system. An encryption that breaks off leaves only the .part file, which the next attempt
  // truncates.
  const fs::path temporary = target.string() + ".part";
  std::ifstream in(source, std::ios::binary);
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  // The IV goes in front unencrypted and counts towards the file size and all download offsets.
  out.write(iv.data(), 16);
  std::vector<char> plain(1 << 20);
  // One block larger than the input buffer, because EVP_EncryptUpdate may also put out bytes held
  // back from the previous call.
  std::vector<unsigned char> cipher(plain.size() + 16);
  int written = 0;
  while (in) {
    // The last read usually comes up short and sets the stream's fail state, yet gcount still
    // tells how much arrived. A video of 2.5 MiB is read as 1, 1 and 0.5 MiB, and the loop then
    // ends. One of exactly 2 MiB ends on a third read of 0 bytes.
    in.read(plain.data(), static_cast<std::streamsize>(plain.size()));
    const auto got = in.gcount();
    if (got <= 0) break;
    if (EVP_EncryptUpdate(ctx.get(), cipher.data(), &written, reinterpret_cast<unsigned char*>(plain.data()),
                          static_cast<int>(got)) != 1)
      throw std::runtime_error("AES-256-CBC failed");
    out.write(reinterpret_cast<char*>(cipher.data()), written);
  }
  // Writes the last block with its padding, which is there even when the video ends on a block
  // boundary. Videos of 96 and of 100 bytes both become 112 encrypted bytes, or 128 with the IV.
  if (EVP_EncryptFinal_ex(ctx.get(), cipher.data(), &written) != 1) throw std::runtime_error("AES-256-CBC failed");
  out.write(reinterpret_cast<char*>(cipher.data()), written);
  // Closing flushes the buffer, so a full disk shows up in the test below, before the file gets
  // its final name.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + temporary.string());
  fs::rename(temporary, target);
  return target;
}

// The next ranged download answers from this many bytes past the asked offset, or 0.
long long takeWrongOffset() {
  OfflineState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.wrongOffset == 0 || s.wrongOffsetTimes == 0) return 0;
  // Counts down a limited fault and clears it on its last use. With times 2 the first call leaves
  // 1 and returns the shift, the second reaches 0, clears the shift and returns it, and the third
  // returns 0. A negative count skips this block and lasts until it is deleted or replaced.
  if (s.wrongOffsetTimes > 0 && --s.wrongOffsetTimes == 0) {
    const long long shift = s.wrongOffset;
    s.wrongOffset = 0;
    return shift;
  }
  return s.wrongOffset;
}

// An empty result means the 403 has already been written, so callers just return. A session whose
// account is gone is an internal error and throws.
std::optional<Account> offlineAccount(ServiceContext& context, const Session& session, httplib::Response& res) {
  auto account = context.store.findAccountById(session.accountId);
  if (!account) throw std::runtime_error("session of a missing account");
  if (!account->entitlements.hasOfflineDrmAccess) {
    sendError(res, 403, "Offline access is not part of your plan", "Offline lessons need a plan with offline access");
    return std::nullopt;
  }
  return account;
}

// Issues the key for one lesson to one device. The plan, the lesson and the device are all checked
// before the key is derived, and the key is sent only inside the sealed envelope.
void issueLicense(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto session = requireSession(context, req, res);
  if (!session) return;
  const nlohmann::json body = parseJsonObject(req);
  const std::string subject = requireText(body, "subject");
  const std::string videoId = requireText(body, "videoId");
  const std::string fingerprint = requireText(body, "deviceFingerprint");
  const auto account = offlineAccount(context, *session, res);
  if (!account) return;
  if (!lessonExists(subject, videoId)) {
    sendError(res, 404, "Lesson not found");
    return;
  }
  // A key sealed for a fingerprint must go only to that computer's own session.
  if (context.store.deviceIdByFingerprint(account->id, fingerprint) != session->deviceId) {
    sendError(res, 403, "This licence is only issued to the signed-in device");
    return;
  }
  std::string key;
  {
    // The lock is needed because lessonKey may load or create the secret. It ends with this block,
    // so sealing and answering do not hold up other requests.
    std::lock_guard lock(state().mutex);
    key = lessonKey(state(), subject, videoId);
  }
  sendJson(res, 200,
           {{"success", true},
            {"license",
             {{"keyEnvelope", sealKeyEnvelope(key, fingerprint, subject, videoId)},
              {"cipherAlgorithm", "AES-256-CBC"},
              {"ivLengthBytes", 16},
              {"watermark", account->email},
              {"userId", account->id}}}});
}

void downloadLesson(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // A refusal keeps its status: httplib would otherwise cut its JSON body to the asked range
  // and answer 416. The ranges come back only for the file itself.
  auto& request = const_cast<httplib::Request&>(req);
  const httplib::Ranges ranges = std::exchange(request.ranges, {});
  const auto session = requireSession(context, req, res);
  if (!session) return;
  // Only the check matters here; the account itself is not used.
  if (!offlineAccount(context, *session, res)) return;
  const std::string subject = req.get_param_value("subject");
  const std::string videoId = req.get_param_value("videoId");
  if (!lessonExists(subject, videoId)) {
    sendError(res, 404, "Lesson not found");
    return;
  }
  // The first download of a lesson encrypts the whole video before any byte is sent. Later ones
  // reuse the file.
  const fs::path file = encryptedLesson(subject, videoId);
  if (file.empty()) {
    sendError(res, 404, "Lesson file not available");
    return;
  }
  // The size of the stored file, with IV and padding. Ranges are therefore offsets into the
  // encrypted layout and not into the MP4.
  const auto size = static_cast<std::size_t>(fs::file_size(file));
  // For a file of 1000 bytes, a range from 999 is served and one from 1000 is refused. The test
  // first >= 0 must come before the cast, which would turn a negative start into a huge number.
  if (ranges.size() == 1 && ranges[0].first >= 0 && static_cast<std::size_t>(ranges[0].first) >= size) {
    // Nothing lies at or after that byte. httplib would answer 206 with a range that ends
    // before it starts; a client resuming a file that is already whole must learn the length.
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    sendError(res, 416, "Range not satisfiable");
    return;
  }
  std::size_t first = 0;
  if (const long long shift = takeWrongOffset(); shift != 0 && ranges.size() == 1 && ranges[0].first >= 0) {
    // The fault: a 206 whose Content-Range (and body) start somewhere else than asked.
    const long long wrong = std::clamp<long long>(ranges[0].first + shift, 0, static_cast<long long>(size) - 1);
    // With a size of 1000, a range from 400 and a shift of 50, the answer covers 450-999/1000. A
    // shift of -600 is held at 0. The request's ranges stay empty here, so httplib does not cut
    // the body a second time.
    first = static_cast<std::size_t>(wrong);
    res.status = 206;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
  } else {
    // Given back so that httplib cuts the body and sets the range headers itself; first stays 0.
    request.ranges = ranges;
  }
  // httplib calls the provider after this handler has returned, so the stream is shared with the
  // lambda instead of living on the stack.
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  res.set_content_provider(size - first, "application/octet-stream",
                           [stream, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // Sends at most 256 KiB per call; httplib calls again with a higher
                             // offset until the whole length is out. The offset counts from the
                             // start of the content, so first is added when seeking.
                             std::vector<char> buffer(std::min<std::size_t>(length, 256 * 1024));
                             stream->seekg(static_cast<std::streamoff>(first + offset));
                             stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                             const auto got = stream->gcount();
                             // Returning false ends the transfer, for example when the file has
                             // become shorter than the announced length.
                             if (got <= 0) return false;
                             return sink.write(buffer.data(), static_cast<std::size_t>(got));
                           });
}

void setWrongOffset(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  if (!constantTimeEquals(req.get_header_value("X-Admin-Token"), context.adminToken)) {
    sendError(res, 403, "Forbidden", "A valid X-Admin-Token header is required");
    return;
  }
  OfflineState& s = state();
  std::lock_guard lock(s.mutex);
  // Clearing the shift is enough, since takeWrongOffset returns 0 for it whatever the count says.
  if (req.method == "DELETE") {
    s.wrongOffset = 0;
  } else {
    const nlohmann::json body = parseJsonObject(req);
    const auto shift = body.find("shiftBytes");
    // Zero is refused because it stands for "no fault" in the state; DELETE is the way to switch
    // it off.
    if (shift == body.end() || !shift->is_number_integer() || shift->get<long long>() == 0)
      throw BadRequest("Field 'shiftBytes' must be a non-zero integer");
    const auto times = body.find("times");
    if (times != body.end() && (!times->is_number_integer() || times->get<int>() < 1))
      throw BadRequest("Field 'times' must be a positive integer");
    // Both fields are set only after both were checked, so a refused request leaves an earlier
    // fault as it was. Without times the count becomes -1, which means unlimited.
    s.wrongOffset = shift->get<long long>();
    s.wrongOffsetTimes = times == body.end() ? -1 : times->get<int>();
  }
  sendJson(res, 200, {{"success", true}});
}

}  // namespace

// Sets the folders the handlers work in, which are empty paths until then. The cached secret is
// dropped because it belongs to the previous data folder; the next use loads it from the new one.
void configureOfflineLessons(const fs::path& dataDir, const fs::path& mediaDir) {
  OfflineState& s = state();
  std::lock_guard lock(s.mutex);
  s.dataDir = dataDir;
  s.mediaDir = mediaDir;
  s.secret.clear();
}

void registerOfflineRoutes(httplib::Server& server, ServiceContext& context) {
  server.Post("/api/v1/app/drm/license", route(context, issueLicense));
  server.Get("/api/v1/app/drm/download", route(context, downloadLesson));
  // POST and DELETE share one handler, which tells them apart by the request method and checks the
  // admin token itself.
  server.Post("/admin/offline/wrong-range-offset", route(context, setWrongOffset));
  server.Delete("/admin/offline/wrong-range-offset", route(context, setWrongOffset));
}

}  // namespace devservice
