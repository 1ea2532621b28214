// Notes per account and lesson, questions per module, and the instructor's answers.
#include <gtest/gtest.h>

#include "service_process.h"

namespace devservice::testing {
namespace {

constexpr const char* kNotes = "/api/v1/app/notes";
constexpr const char* kQa = "/api/v1/app/qa";

// Googletest builds a new fixture object for each test, so every test starts its own service and
// logs both accounts in again. Members are initialised in the order they are declared: the service
// has to come before the Api that refers to it, and the Api before the tokens it fetches. Moving a
// token above them would use an object that is not yet constructed.
class NotesAndQuestions : public ::testing::Test {
 protected:
  ServiceProcess service;
  Api api{service};
  std::string student = api.tokenFor(kStudentEmail, kStudentPassword, "fp-notes");
  std::string guest = api.tokenFor(kGuestEmail, kGuestPassword, "fp-notes");

  static nlohmann::json note(const std::string& subject, const std::string& videoId, const std::string& title,
                             const std::string& content, double at = 12.5) {
    // A list of pairs that each begin with a string becomes a JSON object. The parameters are
    // typed, so this helper can only build fields of the right type; tests that need a wrong type
    // or a missing field alter the result afterwards.
    return {{"subject", subject}, {"videoId", videoId}, {"videoTimestamp", at}, {"title", title}, {"content", content}};
  }
  // Reports a refused note here with the service's reply but does not stop the test, so the caller
  // still receives the JSON and must cope with a reply that holds no note.
  nlohmann::json addNote(const std::string& token, const nlohmann::json& body) {
    const Reply reply = api.post(kNotes, body, token);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json;
  }
  nlohmann::json listNotes(const std::string& token, const std::string& subject, const std::string& videoId) {
    // The values go into the URL unencoded, so callers must pass only characters that are plain in
    // a query string.
    const Reply reply = api.get(std::string(kNotes) + "?subject=" + subject + "&videoId=" + videoId, token);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json;
  }
  // Keeps the order of the list, so one comparison checks both which notes are present and how
  // they are sorted. An entry without a title makes at() throw, which fails the test.
  static std::vector<std::string> titles(const nlohmann::json& list) {
    std::vector<std::string> result;
    for (const auto& entry : list) result.push_back(entry.at("title").get<std::string>());
    return result;
  }
};

TEST_F(NotesAndQuestions, NotesArePrivatePerLessonNewestFirstAndKeptAsSent) {
  // Leading spaces, a final newline, tags, an ampersand and quotes: trimming or HTML escaping
  // would each change this text visibly.
  const std::string markup = "  <b>support</b> & \"resistance\"\n";
  const nlohmann::json added = addNote(student, note("basics", "1", "First", markup, 4503.9));
  ASSERT_EQ(added.at("success"), true);
  const nlohmann::json& stored = added.at("note");
  EXPECT_TRUE(stored.at("id").is_string());
  EXPECT_EQ(stored.at("subject"), "basics");
  EXPECT_EQ(stored.at("videoId"), "1");
  EXPECT_EQ(stored.at("videoTimestamp"), 4503.9);
  EXPECT_EQ(stored.at("content"), markup) << "kept exactly as written, not trimmed or escaped";
  EXPECT_FALSE(stored.at("createdAt").get<std::string>().empty());

  // Of these three notes only the first belongs in the student's list for lesson 1. The next
  // differs by lesson and the last by account, so a missing filter on either would add a title to
  // the comparison below.
  addNote(student, note("basics", "1", "Second", "more"));
  addNote(student, note("basics", "2", "Other lesson", "elsewhere"));
  addNote(guest, note("basics", "1", "Guest's", "not the student's"));

  const nlohmann::json mine = listNotes(student, "basics", "1");
  EXPECT_EQ(mine.at("success"), true);
  EXPECT_EQ(titles(mine.at("notes")), (std::vector<std::string>{"Second", "First"}));
  // Comparing the whole object also covers the id and the creation time, which the test cannot
  // predict by itself.
  EXPECT_EQ(mine.at("notes").at(1), stored) << "listed as it was answered when added";
  EXPECT_EQ(titles(listNotes(guest, "basics", "1").at("notes")), (std::vector<std::string>{"Guest's"}));
  // A known lesson without notes answers with an empty list, whereas an unknown lesson is refused
  // with 404 in the refusal test below.
  EXPECT_EQ(titles(listNotes(student, "basics", "3").at("notes")), (std::vector<std::string>{}));
}

TEST_F(NotesAndQuestions, TheBodyFaultServesTheListAsABareArray) {
  addNote(student, note("basics", "1", "Only", "text"));
  // The list must be fetched before the fault is set. The fault answers one GET, and this request
  // would otherwise use it up.
  const nlohmann::json list = listNotes(student, "basics", "1").at("notes");
  const Reply set = api.adminPost("/admin/faults",
                                  {{"path", kNotes}, {"method", "GET"}, {"body", list.dump()}, {"times", 1}});
  ASSERT_EQ(set.status, 200) << set.body;
  const Reply bare = api.get(std::string(kNotes) + "?subject=basics&videoId=1", student);
  EXPECT_EQ(bare.status, 200);
  // The whole reply is the array itself, with no object holding "success" and "notes" around it.
  EXPECT_EQ(bare.json, list);
}

TEST_F(NotesAndQuestions, RefusalsNameTheirReason) {
  const std::string title200(200, 't');
  std::string wideTitle;  // 200 characters, 400 bytes: the limit counts characters
  for (int i = 0; i < 200; ++i) wideTitle += "\xC3\xA9";
  struct Case {
    const char* what;
    nlohmann::json body;
    int status;
    std::string error;
  };
  // The three bodies patched here cannot come from note() directly: its timestamp is a double, its
  // subject a string, and it fills in the content every time.
  nlohmann::json textTimestamp = note("basics", "1", "t", "c");
  textTimestamp["videoTimestamp"] = "12";
  nlohmann::json numericSubject = note("basics", "1", "t", "c");
  numericSubject["subject"] = 5;
  nlohmann::json noContent = note("basics", "1", "t", "c");
  noContent.erase("content");
  // Each body has a single thing wrong with it, so the expected message does not depend on the
  // order in which the service checks the fields. The over-long texts exceed their limits by
  // exactly one character, and the accepted notes further down sit exactly on them.
  const Case cases[] = {
      {"unknown lesson", note("basics", "99", "t", "c"), 404, "Lesson not found"},
      {"unknown module", note("nope", "1", "t", "c"), 404, "Lesson not found"},
      {"title of 201", note("basics", "1", title200 + "x", "c"), 400, "Field 'title' is longer than 200 characters"},
      {"content of 5001", note("basics", "1", "t", std::string(5001, 'c')), 400,
       "Field 'content' is longer than 5000 characters"},
      {"blank title", note("basics", "1", " \n ", "c"), 400, "Field 'title' must not be empty"},
      {"missing content", noContent, 400, "Missing field 'content'"},
      {"timestamp as text", textTimestamp, 400, "Field 'videoTimestamp' must be a number"},
      {"subject as number", numericSubject, 400, "Field 'subject' must be a string"},
      {"negative timestamp", note("basics", "1", "t", "c", -1), 400, "Field 'videoTimestamp' must not be negative"},
  };
  for (const Case& c : cases) {
    const Reply reply = api.post(kNotes, c.body, student);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    // The default is true, so a reply that leaves out "success" fails here instead of passing as a
    // refusal.
    EXPECT_EQ(reply.json.value("success", true), false) << c.what;
    EXPECT_EQ(reply.json.value("error", ""), c.error) << c.what;
  }
  // One look after the loop is enough, because every case that names a known lesson names this
  // one.
  EXPECT_EQ(titles(listNotes(student, "basics", "1").at("notes")), (std::vector<std::string>{}))
      << "nothing refused was kept";

  // At the limits, counted in characters.
  addNote(student, note("basics", "1", title200, std::string(5000, 'c')));
  // This title has as many characters as the plain one before it but twice the bytes, so a limit
  // counted in bytes would refuse it.
  addNote(student, note("basics", "1", wideTitle, "c"));

  struct Query {
    std::string path;
    std::string token;
    int status;
    std::string error;
  };
  // Each query has one defect as well. The request without a token is otherwise valid, so its 401
  // can come only from the missing login.
  const Query queries[] = {
      {std::string(kNotes) + "?subject=basics", student, 400, "Missing query parameter 'videoId'"},
      {std::string(kNotes) + "?subject=basics&videoId=99", student, 404, "Lesson not found"},
      {std::string(kNotes) + "?subject=basics&videoId=1", "", 401, "Unauthorized"},
      {std::string(kQa) + "?subject=nope", student, 404, "Module not found"},
      {std::string(kQa), student, 400, "Missing query parameter 'subject'"},
  };
  for (const Query& q : queries) {
    const Reply reply = api.get(q.path, q.token);
    EXPECT_EQ(reply.status, q.status) << q.path;
    EXPECT_EQ(reply.json.value("error", ""), q.error) << q.path;
  }
}

TEST_F(NotesAndQuestions, QuestionsAreSharedPerModuleWithTheAskersNameAndAnswers) {
  const nlohmann::json ask{{"subject", "basics"},
                           {"videoTitle", "What is a stock?"},
                           {"videoTimestamp", 61.0},
                           {"title", "<i>Dividends</i>"},
                           {"description", "When are they paid?"}};
  const Reply asked = api.post(kQa, ask, student);
  ASSERT_EQ(asked.status, 200) << asked.body;
  const nlohmann::json question = asked.json.at("question");
  // The body sent no name, so the service must have taken it from the account behind the token.
  EXPECT_EQ(question.at("userName"), "Demo Student");
  EXPECT_EQ(question.at("title"), "<i>Dividends</i>");
  EXPECT_EQ(question.at("answers"), nlohmann::json::array());

  nlohmann::json later = ask;
  later["title"] = "Later";
  ASSERT_EQ(api.post(kQa, later, guest).status, 200);

  // The service gives the id as a string, but the answer endpoint insists on an integer and
  // refuses the text "1" below, so it has to be converted first.
  const std::int64_t id = std::stoll(question.at("id").get<std::string>());
  const Reply named = api.adminPost("/admin/qa/answer",
                                    {{"questionId", id}, {"author", "Coach"}, {"content", "Quarterly."}});
  EXPECT_EQ(named.status, 200) << named.body;
  const Reply unnamed = api.adminPost("/admin/qa/answer", {{"questionId", id}, {"content", "Sometimes yearly."}});
  EXPECT_EQ(unnamed.status, 200) << unnamed.body;

  // The other student sees both questions, newest first, with the answers in the order given.
  const Reply listed = api.get(std::string(kQa) + "?subject=basics", guest);
  ASSERT_EQ(listed.status, 200) << listed.body;
  const nlohmann::json& questions = listed.json.at("questions");
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0].at("title"), "Later");
  EXPECT_EQ(questions[0].at("userName"), "Guest Learner");
  // Questions come newest first, so the student's earlier question, the one that was answered, is
  // at index 1. Its answers run the other way, oldest first.
  const nlohmann::json& answers = questions[1].at("answers");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].at("author"), "Coach");
  EXPECT_EQ(answers[0].at("content"), "Quarterly.");
  // The key is left out altogether; a null or empty author would fail this check.
  EXPECT_FALSE(answers[1].contains("author")) << "an answer without an author names nobody";
  // A module that exists but has no questions gives an empty array, which also shows that
  // questions do not leak between modules.
  EXPECT_EQ(api.get(std::string(kQa) + "?subject=risk-management", guest).json.at("questions"),
            nlohmann::json::array());

  struct Case {
    const char* what;
    nlohmann::json body;
    int status;
    std::string error;
  };
  // This test asks only two questions, so an id 100 above the first one belongs to none of them.
  const Case answerRefusals[] = {
      {"unknown question", {{"questionId", id + 100}, {"content", "x"}}, 404, "Question not found"},
      {"no question", {{"content", "x"}}, 400, "Missing field 'questionId'"},
      {"question id as text", {{"questionId", "1"}, {"content", "x"}}, 400, "Field 'questionId' must be an integer"},
      {"blank answer", {{"questionId", id}, {"content", "  "}}, 400, "Field 'content' must not be empty"},
  };
  for (const Case& c : answerRefusals) {
    const Reply reply = api.adminPost("/admin/qa/answer", c.body);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_EQ(reply.json.value("error", ""), c.error) << c.what;
  }
  // The student is properly logged in, so the answer is 403 for lacking admin rights and not the
  // 401 given to a request without a token.
  const Reply withoutAdmin = api.post("/admin/qa/answer", {{"questionId", id}, {"content", "x"}}, student);
  EXPECT_EQ(withoutAdmin.status, 403);

  nlohmann::json unknownModule = ask;
  unknownModule["subject"] = "nope";
  const Reply refused = api.post(kQa, unknownModule, student);
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.json.value("error", ""), "Module not found");
  // Only the status is checked here; the wording for over-long fields is covered by the notes.
  nlohmann::json longDescription = ask;
  longDescription["description"] = std::string(5001, 'd');
  EXPECT_EQ(api.post(kQa, longDescription, student).status, 400);
}

}  // namespace
}  // namespace devservice::testing
