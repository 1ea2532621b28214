// Notes (private to an account, per lesson) and questions (per module, seen by every student).
// Everything students write is kept and answered exactly as sent: it is plain text to the
// service, and how it is shown is the client's business.
#include "routes_notes.h"

#include <algorithm>
#include <cmath>

#include "curriculum.h"
#include "http_json.h"
#include "json_fields.h"
#include "store.h"

namespace devservice {

namespace {

// Shared by note titles, question titles and a question's video title. Changing it moves all three
// limits at once.
constexpr std::size_t kMaxTitle = 200;
// Bounds a note's content and a question's description alike.
constexpr std::size_t kMaxNoteText = 5000;

// Reads the place in the video for both notes and questions. Zero is accepted as the very start,
// and fractions of a second are kept.
double position(const nlohmann::json& body) {
  const double seconds = requireNumber(body, "videoTimestamp");
  // The finite check is needed next to the sign check because comparing NaN with 0 is false, so
  // NaN would otherwise pass as a valid position.
  if (!std::isfinite(seconds) || seconds < 0) throw BadRequest("Field 'videoTimestamp' must not be negative");
  return seconds;
}

// Questions belong to a module and not to a lesson, so only the key is compared, by a linear scan
// for an exact match.
bool moduleExists(const std::string& subject) {
  return std::any_of(curriculum().begin(), curriculum().end(),
                     [&](const Module& module) { return module.key == subject; });
}

// Ids go out as strings, not JSON numbers. The owning account is left out of the answer.
nlohmann::json noteJson(const Note& n) {
  return {{"id", std::to_string(n.id)}, {"subject", n.subject},
          {"videoId", n.videoId},       {"videoTimestamp", n.videoTimestamp},
          {"title", n.title},           {"content", n.content},
          {"createdAt", n.createdAt}};
}

// Each answer is marked as an instructor's, because students have no route here that adds one. The
// order of the stored answers is kept.
nlohmann::json questionJson(const Question& q) {
  auto answers = nlohmann::json::array();
  for (const QaAnswerRecord& a : q.answers) {
    nlohmann::json answer{
        {"id", std::to_string(a.id)}, {"content", a.content}, {"isInstructor", true}, {"createdAt", a.createdAt}};
    // Without an author the field is absent, not null, just like userName below.
    if (a.author) answer["author"] = *a.author;
    answers.push_back(std::move(answer));
  }
  nlohmann::json json{{"id", std::to_string(q.id)}, {"subject", q.subject},
                      {"videoTitle", q.videoTitle}, {"videoTimestamp", q.videoTimestamp},
                      {"title", q.title},           {"description", q.description},
                      {"createdAt", q.createdAt},   {"answers", std::move(answers)}};
  // An account without a name asks anonymously; the client names the asker then.
  if (!q.askerName.empty()) json["userName"] = q.askerName;
  return json;
}

// Treats an empty value like a missing one. It throws instead of returning a marker, so callers
// can use the result without a check of their own.
std::string requiredParam(const httplib::Request& req, const char* name) {
  if (!req.has_param(name) || req.get_param_value(name).empty())
    throw BadRequest(std::string("Missing query parameter '") + name + "'");
  return req.get_param_value(name);
}

void listNotes(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // Later steps dereference the session for its account id, so the handler has to stop here when
  // there is none.
  const auto session = requireSession(context, req, res);
  if (!session) return;
  const std::string subject = requiredParam(req, "subject");
  const std::string videoId = requiredParam(req, "videoId");
  if (!lessonExists(subject, videoId)) {
    sendError(res, 404, "Lesson not found");
    return;
  }
  auto notes = nlohmann::json::array();
  // The account comes from the session and never from the query, which keeps one student's notes
  // out of another's list.
  for (const Note& n : context.store.notes(session->accountId, subject, videoId)) notes.push_back(noteJson(n));
  sendJson(res, 200, {{"success", true}, {"notes", std::move(notes)}});
}

// Builds the note from checked fields, then stores it under the session's account. The reply is
// made from the note the store returns, not from the local one, whose id is never set here.
void addNote(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto session = requireSession(context, req, res);
  if (!session) return;
  const auto body = parseJsonObject(req);
  Note note;
  note.subject = requireString(body, "subject");
  note.videoId = requireString(body, "videoId");
  note.videoTimestamp = position(body);
  // A note needs a title; its text may be empty (the student's dialog sends an empty description).
  note.title = requireLimitedString(body, "title", kMaxTitle, false);
  note.content = requireLimitedString(body, "content", kMaxNoteText, true);
  // Runs after the field checks, so a malformed body is reported as such even when the lesson is
  // unknown too. Nothing has been stored at this point.
  if (!lessonExists(note.subject, note.videoId)) {
    sendError(res, 404, "Lesson not found");
    return;
  }
  note.createdAt = isoTimestamp(nowSeconds());
  sendJson(res, 200, {{"success", true}, {"note", noteJson(context.store.addNote(session->accountId, note))}});
}

void listQuestions(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto session = requireSession(context, req, res);
  if (!session) return;
  const std::string subject = requiredParam(req, "subject");
  if (!moduleExists(subject)) {
    sendError(res, 404, "Module not found");
    return;
  }
  auto questions = nlohmann::json::array();
  // No account is passed to the store here, unlike for notes: a module's questions are common to
  // its students.
  for (const Question& q : context.store.questions(subject)) questions.push_back(questionJson(q));
  sendJson(res, 200, {{"success", true}, {"questions", std::move(questions)}});
}

// The empty-text rule is the reverse of a note's: here the title and the video title may be empty,
// while the description must have text.
void addQuestion(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const auto session = requireSession(context, req, res);
  if (!session) return;
  const auto body = parseJsonObject(req);
  Question question;
  question.subject = requireString(body, "subject");
  question.videoTitle = requireLimitedString(body, "videoTitle", kMaxTitle, true);
  question.videoTimestamp = position(body);
  question.title = requireLimitedString(body, "title", kMaxTitle, true);
  question.description = requireLimitedString(body, "description", kMaxNoteText, false);
  // Only the module is checked against the curriculum. The video title is kept as the client sent
  // it and is not matched to a lesson.
  if (!moduleExists(question.subject)) {
    sendError(res, 404, "Module not found");
    return;
  }
  question.createdAt = isoTimestamp(nowSeconds());
  sendJson(res, 200,
           {{"success", true}, {"question", questionJson(context.store.addQuestion(session->accountId, question))}});
}

}  // namespace

void registerNotesRoutes(httplib::Server& server, ServiceContext& context) {
  server.Get("/api/v1/app/notes", route(context, listNotes));
  server.Post("/api/v1/app/notes", route(context, addNote));
  server.Get("/api/v1/app/qa", route(context, listQuestions));
  server.Post("/api/v1/app/qa", route(context, addQuestion));
}

}  // namespace devservice
