/*
 * Keeps the service's accounts, devices, tokens, lesson data and orders in one SQLite database.
 * One connection is shared by all threads, and mutex_ guards it: methods ending in Locked expect
 * the caller to hold it, while the other operations take it themselves. Opening the store brings
 * the schema up to date before anything else can run. Changes made of several statements run in a
 * transaction that rolls back unless commit is reached, so an early return or an exception leaves
 * nothing half done.
 */
#include "store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <stdexcept>

namespace devservice {

namespace {

// Each entry brings the schema from its index to the next version; entries are never
// edited once released, only appended.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL,
  mobile TEXT NOT NULL,
  password_salt TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  password_iterations INTEGER NOT NULL,
  has_course_access INTEGER NOT NULL,
  has_offline_drm_access INTEGER NOT NULL,
  offline_license_reason TEXT NOT NULL,
  validity_status TEXT NOT NULL,
  is_lifetime INTEGER NOT NULL,
  expiry_date TEXT,
  total_years INTEGER NOT NULL
);
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  fingerprint TEXT NOT NULL,
  device_name TEXT NOT NULL,
  platform TEXT NOT NULL,
  last_ip TEXT NOT NULL,
  last_active_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (account_id, fingerprint)
);
CREATE TABLE tokens (
  token_hash TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  device_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX tokens_by_device ON tokens(device_id);
CREATE INDEX tokens_by_account ON tokens(account_id);
CREATE TABLE watch_positions (
  account_id TEXT NOT NULL REFERENCES accounts(id),
  subject TEXT NOT NULL,
  video_id TEXT NOT NULL,
  position_seconds REAL NOT NULL,
  duration_seconds REAL NOT NULL,
  device_fingerprint TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (account_id, subject, video_id)
);
)sql",
    R"sql(
CREATE TABLE notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  subject TEXT NOT NULL,
  video_id TEXT NOT NULL,
  video_timestamp REAL NOT NULL,
  title TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX notes_by_lesson ON notes(account_id, subject, video_id);
CREATE TABLE questions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  subject TEXT NOT NULL,
  video_title TEXT NOT NULL,
  video_timestamp REAL NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX questions_by_module ON questions(subject);
CREATE TABLE answers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  question_id INTEGER NOT NULL REFERENCES questions(id),
  author TEXT,
  content TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX answers_by_question ON answers(question_id);
)sql",
    R"sql(
CREATE TABLE gateway_orders (
  order_id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  product_id INTEGER NOT NULL,
  amount_paise INTEGER NOT NULL,
  currency TEXT NOT NULL,
  years INTEGER NOT NULL,
  status TEXT NOT NULL,
  payment_id TEXT,
  created_at TEXT NOT NULL,
  verified_at TEXT
);
CREATE INDEX gateway_orders_by_account ON gateway_orders(account_id);
CREATE TABLE order_records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  record TEXT NOT NULL
);
CREATE INDEX order_records_by_account ON order_records(account_id);
)sql",
    R"sql(
ALTER TABLE gateway_orders ADD COLUMN product_slug TEXT;
ALTER TABLE gateway_orders ADD COLUMN applied_by TEXT;
CREATE TABLE deletion_requests (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  requested_at TEXT NOT NULL
);
CREATE INDEX deletion_requests_by_account ON deletion_requests(account_id);
)sql",
};
// The number of scripts is the schema version. Appending a script without raising kSchemaVersion,
// or the reverse, stops the build; with the four scripts above the version has to be 4.
static_assert(std::size(kMigrations) == Store::kSchemaVersion);

// findAccountLocked reads these columns by position, so a column added, removed or moved here must
// be matched by the indexes there. Callers append their own WHERE clause.
const std::string kSelectAccount =
    "SELECT id, email, name, mobile, password_salt, password_hash, password_iterations, "
    "has_course_access, has_offline_drm_access, offline_license_reason, validity_status, "
    "is_lifetime, expiry_date, total_years FROM accounts";

// readDevice depends on this column order, which leaves out account_id because the callers already
// know the account.
const std::string kSelectDevice =
    "SELECT id, fingerprint, device_name, platform, last_ip, last_active_at, created_at FROM devices";

// Gives the expiry as ISO date text, or nothing when the account has no expiry date, which then
// ends up as NULL in the column. findAccountLocked turns the text back into a date.
std::optional<std::string> expiryText(const Entitlements& e) {
  if (!e.expiryDate) return std::nullopt;
  return isoDate(*e.expiryDate);
}

// Binds the value or an explicit NULL, so that an absent value is never stored as an empty string.
// Parameter indexes start at 1.
void bindOptional(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value)
    statement.bind(index, *value);
  else
    statement.bind(index);  // NULL
}

// The seven entitlement columns, in table order, from parameter `first` on.
void bindEntitlements(SQLite::Statement& statement, int first, const Entitlements& e) {
  // With first = 8, as in insertAccount, these fill parameters 8 to 14; with first = 1, as in
  // updateEntitlementsLocked, they fill 1 to 7 and leave 8 for the account id.
  statement.bind(first, e.hasCourseAccess);
  statement.bind(first + 1, e.hasOfflineDrmAccess);
  statement.bind(first + 2, e.offlineLicenseReason);
  statement.bind(first + 3, e.validityStatus);
  statement.bind(first + 4, e.isLifetime);
  bindOptional(statement, first + 5, expiryText(e));
  statement.bind(first + 6, e.totalYears);
}

// Fills Device by position, so the order of its fields, the columns of kSelectDevice and the
// indexes here have to change together.
Device readDevice(SQLite::Statement& q) {
  return {q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
          q.getColumn(3).getString(), q.getColumn(4).getString(), q.getColumn(5).getString(),
          q.getColumn(6).getString()};
}

}  // namespace

Store::Store(const std::filesystem::path& databaseFile)
    : db_(std::make_unique<SQLite::Database>(databaseFile.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)) {
  // SQLite keeps this setting per connection and ignores a change to it inside a transaction, so
  // it is set on every opening and before migrate() starts one. The REFERENCES clauses in the
  // schema depend on it.
  db_->exec("PRAGMA foreign_keys = ON");
  db_->exec("PRAGMA journal_mode = WAL");
  // Another connection's lock on the file is waited out for up to 5000 ms before a statement fails
  // as busy.
  db_->setBusyTimeout(5000);
  migrate();
}

Store::~Store() = default;

// Runs the scripts the database has not had yet, going by the version number kept in the file
// itself. A new file reports 0 and gets all of them; a file at version 2 runs kMigrations[2] and
// then kMigrations[3], ending at 4; a current one runs none. A newer database is refused before
// anything in it is changed.
void Store::migrate() {
  std::lock_guard lock(mutex_);
  const int current = db_->execAndGet("PRAGMA user_version").getInt();
  if (current > kSchemaVersion)
    throw std::runtime_error("database schema version " + std::to_string(current) +
                             " is newer than this program understands (" + std::to_string(kSchemaVersion) + ")");
  for (int version = current; version < kSchemaVersion; ++version) {
    // Each step has its own transaction, which covers the version number as well as the tables. If
    // a script fails, the file stays at the last completed version and the next start resumes from
    // there.
    SQLite::Transaction transaction(*db_);
    db_->exec(kMigrations[version]);
    // PRAGMA takes no bound parameters; the value is our own constant.
    db_->exec("PRAGMA user_version = " + std::to_string(version + 1));
    transaction.commit();
  }
}

int Store::schemaVersion() {
  std::lock_guard lock(mutex_);
  return db_->execAndGet("PRAGMA user_version").getInt();
}

bool Store::hasAccounts() {
  std::lock_guard lock(mutex_);
  // EXISTS yields 1 or 0 and stops at the first row found, so this stays cheap however many
  // accounts there are.
  return db_->execAndGet("SELECT EXISTS (SELECT 1 FROM accounts)").getInt() != 0;
}

// Stores a complete new account. An id already in use, or an email that differs from a stored one
// only in ASCII letter case, breaks a uniqueness rule and throws.
void Store::insertAccount(const Account& a) {
  std::lock_guard lock(mutex_);
  SQLite::Statement q(*db_,
                      "INSERT INTO accounts (id, email, name, mobile, password_salt, password_hash, "
                      "password_iterations, has_course_access, has_offline_drm_access, offline_license_reason, "
                      "validity_status, is_lifetime, expiry_date, total_years) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  q.bind(1, a.id);
  q.bind(2, a.email);
  q.bind(3, a.name);
  q.bind(4, a.mobile);
  q.bind(5, a.password.saltHex);
  q.bind(6, a.password.hashHex);
  q.bind(7, a.password.iterations);
  bindEntitlements(q, 8, a.entitlements);
  q.exec();
}

// Runs an account query that has exactly one placeholder and returns its first row, or nothing
// when no row matches. The SQL must start with kSelectAccount, because the columns are read by
// position, and the caller must hold mutex_.
std::optional<Account> Store::findAccountLocked(const std::string& sql, const std::string& value) {
  SQLite::Statement q(*db_, sql);
  q.bind(1, value);
  if (!q.executeStep()) return std::nullopt;
  Account a;
  a.id = q.getColumn(0).getString();
  a.email = q.getColumn(1).getString();
  a.name = q.getColumn(2).getString();
  a.mobile = q.getColumn(3).getString();
  a.password = {q.getColumn(4).getString(), q.getColumn(5).getString(), q.getColumn(6).getInt()};
  Entitlements& e = a.entitlements;
  e.hasCourseAccess = q.getColumn(7).getInt() != 0;
  e.hasOfflineDrmAccess = q.getColumn(8).getInt() != 0;
  e.offlineLicenseReason = q.getColumn(9).getString();
  e.validityStatus = q.getColumn(10).getString();
  e.isLifetime = q.getColumn(11).getInt() != 0;
  // A NULL expiry leaves expiryDate unset, which is how an account without an end date survives
  // the round trip through bindEntitlements.
  if (!q.getColumn(12).isNull()) e.expiryDate = parseIsoDate(q.getColumn(12).getString());
  e.totalYears = q.getColumn(13).getInt();
  return a;
}

std::optional<Account> Store::findAccountByEmail(const std::string& email) {
  std::lock_guard lock(mutex_);
  // The email column is declared COLLATE NOCASE, so the comparison ignores ASCII case and the
  // caller does not need to lower the address first.
  return findAccountLocked(kSelectAccount + " WHERE email = ?", email);
}

std::optional<Account> Store::findAccountById(const std::string& id) {
  std::lock_guard lock(mutex_);
  return findAccountLocked(kSelectAccount + " WHERE id = ?", id);
}

void Store::updateEntitlements(const std::string& accountId, const Entitlements& e) {
  std::lock_guard lock(mutex_);
  updateEntitlementsLocked(accountId, e);
}

// Overwrites all seven entitlement columns, so the caller passes the full new state and not just
// what changed. It is separate from updateEntitlements so that redeemGatewayOrder can use it under
// the lock and transaction it already holds. An unknown account id changes nothing and raises no
// error.
void Store::updateEntitlementsLocked(const std::string& accountId, const Entitlements& e) {
  SQLite::Statement q(*db_,
                      "UPDATE accounts SET has_course_access = ?, has_offline_drm_access = ?, "
                      "offline_license_reason = ?, validity_status = ?, is_lifetime = ?, expiry_date = ?, "
                      "total_years = ? WHERE id = ?");
  bindEntitlements(q, 1, e);
  q.bind(8, accountId);
  q.exec();
}

void Store::updateName(const std::string& accountId, const std::string& name) {
  std::lock_guard lock(mutex_);
  SQLite::Statement q(*db_, "UPDATE accounts SET name = ? WHERE id = ?");
  q.bind(1, name);
  q.bind(2, accountId);
  q.exec();
}

std::vector<Device> Store::devicesLocked(const std::string& accountId) {
  // Oldest first; rowid settles the order of devices that carry the same created_at.
  SQLite::Statement q(*db_, kSelectDevice + " WHERE account_id = ? ORDER BY created_at, rowid");
  q.bind(1, accountId);
  std::vector<Device> result;
  while (q.executeStep()) result.push_back(readDevice(q));
  return result;
}

std::vector<Device> Store::devices(const std::string& accountId) {
  std::lock_guard lock(mutex_);
  return devicesLocked(accountId);
}

// Signs a computer in to one of the account's places. A fingerprint the account already has is
// refreshed and keeps its id, so it gets through even when every place is taken. An unknown one is
// added if there is room; otherwise the result is marked as refused and carries the current
// devices. The lock and the transaction keep the count and the insert together, so two sign-ins at
// once cannot both take the last place.
DeviceRegistration Store::registerDevice(const std::string& accountId, const DeviceSignIn& device, Seconds now) {
  std::lock_guard lock(mutex_);
  SQLite::Transaction transaction(*db_);
  const std::string stamp = isoTimestamp(now);

  // Updating first answers whether the computer is known and fetches its id in one statement.
  // created_at is left alone, so a returning device keeps its position in the list.
  SQLite::Statement update(*db_,
                           "UPDATE devices SET device_name = ?, platform = ?, last_ip = ?, last_active_at = ? "
                           "WHERE account_id = ? AND fingerprint = ? RETURNING id");
  update.bind(1, device.name);
  update.bind(2, device.platform);
  update.bind(3, device.ip);
  update.bind(4, stamp);
  update.bind(5, accountId);
  update.bind(6, device.fingerprint);
  if (update.executeStep()) {
    DeviceRegistration known{false, update.getColumn(0).getString(), {}};
    // The returned row leaves the statement in progress, and SQLite refuses to commit while a
    // write is still pending. The id is copied out above because the column cannot be read after
    // the reset.
    update.reset();
    transaction.commit();
    return known;
  }

  std::vector<Device> current = devicesLocked(accountId);
  // Leaves without a commit, which loses nothing: the update matched no row. With two places
  // taken, a third fingerprint ends here and the caller receives both devices.
  if (current.size() >= kMaxDevicesPerAccount) return {true, {}, std::move(current)};

  DeviceRegistration added{false, randomHex(16), {}};
  SQLite::Statement insert(*db_,
                           "INSERT INTO devices (id, account_id, fingerprint, device_name, platform, last_ip, "
                           "last_active_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, added.deviceId);
  insert.bind(2, accountId);
  insert.bind(3, device.fingerprint);
  insert.bind(4, device.name);
  insert.bind(5, device.platform);
  insert.bind(6, device.ip);
  // last_active_at and created_at start from the same stamp; later sign-ins move only the first.
  insert.bind(7, stamp);
  insert.bind(8, stamp);
  insert.exec();
  transaction.commit();
  return added;
}

// Removes a device and revokes its tokens as one step, so there is no moment when the device is
// gone but its tokens still count as good. Returns false, with nothing changed, both for an
// unknown id and for a device of another account; the caller cannot tell the two apart.
bool Store::unlinkDevice(const std::string& deviceId, const std::optional<std::string>& accountId) {
  std::lock_guard lock(mutex_);
  SQLite::Transaction transaction(*db_);
  // The account id is bound twice, for the NULL test and for the comparison. Without one, the test
  // is true and the device id alone decides; with one, the device must also belong to that
  // account. tokens.device_id has no REFERENCES clause, so the row can go while its tokens remain.
  SQLite::Statement remove(*db_, "DELETE FROM devices WHERE id = ? AND (? IS NULL OR account_id = ?)");
  remove.bind(1, deviceId);
  bindOptional(remove, 2, accountId);
  bindOptional(remove, 3, accountId);
  if (remove.exec() == 0) return false;
  // Tokens stay, marked, so their next use is told why it failed.
  SQLite::Statement revoke(*db_, "UPDATE tokens SET revoked = 1 WHERE device_id = ?");
  revoke.bind(1, deviceId);
  revoke.exec();
  transaction.commit();
  return true;
}

// Finds the id under which an account knows a computer. The pair of account and fingerprint is
// unique in the table, so at most one row can match.
std::optional<std::string> Store::deviceIdByFingerprint(const std::string& accountId, const std::string& fingerprint) {
  std::lock_guard lock(mutex_);
  SQLite::Statement q(*db_, "SELECT id FROM devices WHERE account_id = ? AND fingerprint = ?");
  q.bind(1, accountId);
  q.bind(2, fingerprint);
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getString();
}

// Records a token by its hash, the form in which findToken looks it up. The same hash twice, or an
// account that does not exist, makes the insert throw; the device id is not checked against the
// devices table.
void Store::addToken(const std::string& tokenHash, const std::string& accountId, const std::string& deviceId,
                     Seconds expiresAt) {
  std::lock_guard lock(mutex_);
  SQLite::Statement q(*db_, "INSERT INTO tokens (token_hash, account_id, device_id, expires_at) VALUES (?, ?, ?, ?)");
  q.bind(1, tokenHash);
  q.bind(2, accountId);
  q.bind(3, deviceId);
  // Stored as a whole number of seconds since the epoch, which lets expireTokens compare times
  // inside SQL.
  q.bind(4, static_cast<int64_t>(expiresAt.time_since_epoch().count()));
  q.exec();
}

// Returns the record even when the token is revoked or past its time; the caller has to check
// both. No result means that the hash was never stored.
std::optional<TokenRecord> Store::findToken(const std::string& tokenHash) {
  std::lock_guard lock(mutex_);
  SQLite::Statement q(*db_, "SELECT account_id, device_id, expires_at, revoked FROM tokens WHERE token_hash = ?");
  q.bind(1, tokenHash);
  if (!q.executeStep()) return std::nullopt;
  return TokenRecord{q.getColumn(0).getString(), q.getColumn(1).getString(),
                     Seconds{std::chrono::seconds{q.getColumn(2).getInt64()}}, q.getColumn(3).getInt() != 0};
}

void Store::expireTokens(const std::string& accountId, Seconds now) {
  std::lock_guard lock(mutex_);
  // MIN only ever brings an expiry forward. With now at 600, a token due at 1000 becomes 600,
  // while one that ended at 400 keeps 400.
  SQLite::Statement q(*db_, "UPDATE tokens SET expires_at = MIN(expires_at, ?) WHERE account_id = ?");
  q.bind(1, static_cast<int64_t>(now.time_since_epoch().count()));
  q.bind(2, accountId);
  q.exec();
}

// Saves a batch of positions, all or none. There is one row per account, subject and video, so a
// known lesson is overwritten, and if the batch names a lesson twice the later entry stays. An
// empty batch commits without changing anything.
void Store::saveWatchPositions(const std::string& accountId, const std::vector<WatchPosition>& positions) {
  std::lock_guard lock(mutex_);
  SQLite::Transaction transaction(*db_);
  SQLite::Statement q(*db_,
                      "INSERT INTO watch_positions (account_id, subject, video_id, position_seconds, "
                      "duration_seconds, device_fingerprint, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) "
                      "ON CONFLICT (account_id, subject, video_id) DO UPDATE SET "
                      "position_seconds = excluded.position_seconds, duration_seconds = excluded.duration_seconds, "
                      "device_fingerprint = excluded.device_fingerprint, updated_at = excluded.updated_at");
  for (const WatchPosition& p : positions) {
    q.bind(1, accountId);
    q.bind(2, p.subject);
    q.bind(3, p.videoId);
    q.bind(4, p.currentTime);
    q.bind(5, p.duration);
    q.bind(6, p.deviceFingerprint);
    q.bind(7, p.updatedAt);
    q.exec();
    // A statement that has run must be reset before SQLite accepts new values for it. The reset
    // keeps the old bindings, but the next pass replaces all seven.
    q.reset();
  }
  transaction.commit();
}

std::vector<WatchPosition> Store::watchPositions(const std::string& accountId) {
  std::lock_guard lock(mutex_);
  SQLite::Statement q(*db_,
                      "SELECT subject, video_id, position_seconds, duration_seconds, device_fingerprint, updated_at "
                      "FROM watch_positions WHERE account_id = ? ORDER BY subject, video_id");
  q.bind(1, accountId);
  std::vector<WatchPosition> result;
  while (q.executeStep())
    result.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getDouble(),
                      q.getColumn(3).getDouble(), q.getColumn(4).getString(), q.getColumn(5).getString()});
  return result;
}

// Stores the note and returns a copy that carries the id the database gave it. Any id in the
// argument is ignored, and the owner is accountId.
Note Store::addNote(const std::string& accountId, const Note& note) {
  std::lock_guard lock(mutex_);
  SQLite::Statement insert(*db_,
                           "INSERT INTO notes (account_id, subject, video_id, video_timestamp, title, content, "
                           "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, accountId);
  insert.bind(2, note.subject);
  insert.bind(3, note.videoId);
  insert.bind(4, note.videoTimestamp);
  insert.bind(5, note.title);
  insert.bind(6, note.content);
  insert.bind(7, note.createdAt);
  insert.exec();
  Note stored = note;
  // The last row id belongs to the connection, not to the statement. Holding the lock since the
  // insert ensures that no other thread's insert has replaced it.
  stored.id = db_->getLastInsertRowid();
  return stored;
}

std::vector<Note> Store::notes(const std::string& accountId, const std::string& subject, const std::string& videoId) {
  std::lock_guard lock(mutex_);
  // Ids grow with each insert, so descending id puts the newest note first without depending on
  // the created_at text.
  SQLite::Statement q(*db_,
                      "SELECT id, subject, video_id, video_timestamp, title, content, created_at FROM notes "
                      "WHERE account_id = ? AND subject = ? AND video_id = ? ORDER BY id DESC");
  q.bind(1, accountId);
  q.bind(2, subject);
  q.bind(3, videoId);
  std::vector<Note> result;
  while (q.executeStep())
    result.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                      q.getColumn(3).getDouble(), q.getColumn(4).getString(), q.getColumn(5).getString(),
                      q.getColumn(6).getString()});
  return result;
}

// Stores the question and returns it as questions() would later show it, with its new id and the
// asker's name. That name is looked up from the account, since the table holds only the account
// id.
Question Store::addQuestion(const std::string& accountId, const Question& question) {
  std::lock_guard lock(mutex_);
  SQLite::Statement insert(*db_,
                           "INSERT INTO questions (account_id, subject, video_title, video_timestamp, title, "
                           "description, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, accountId);
  insert.bind(2, question.subject);
  insert.bind(3, question.videoTitle);
  insert.bind(4, question.videoTimestamp);
  insert.bind(5, question.title);
  insert.bind(6, question.description);
  insert.bind(7, question.createdAt);
  insert.exec();
  Question stored = question;
  stored.id = db_->getLastInsertRowid();
  SQLite::Statement name(*db_, "SELECT name FROM accounts WHERE id = ?");
  name.bind(1, accountId);
  if (name.executeStep()) stored.askerName = name.getColumn(0).getString();
  return stored;
}

// Lists a subject's questions newest first, each with its answers oldest first. The asker's name
// comes from the join, so a renamed account shows its new name on old questions as well.
std::vector<Question> Store::questions(const std::string& subject) {
  std::lock_guard lock(mutex_);
  SQLite::Statement q(*db_,
                      "SELECT q.id, q.subject, q.video_title, q.video_timestamp, q.title, q.description, a.name, "
                      "q.created_at FROM questions q JOIN accounts a ON a.id = q.account_id "
                      "WHERE q.subject = ? ORDER BY q.id DESC");
  q.bind(1, subject);
  std::vector<Question> result;
  while (q.executeStep())
    result.push_back({q.getColumn(0).getInt64(),
                      q.getColumn(1).getString(),
                      q.getColumn(2).getString(),
                      q.getColumn(3).getDouble(),
                      q.getColumn(4).getString(),
                      q.getColumn(5).getString(),
                      q.getColumn(6).getString(),
                      q.getColumn(7).getString(),
                      {}});
  // Prepared once and run again for each question, after the first query has been read to its end.
  // The lock covers both queries, so the list and the answers belong together.
  SQLite::Statement answers(*db_,
                            "SELECT id, author, content, created_at FROM answers WHERE question_id = ? ORDER BY id");
  for (Question& question : result) {
    // Ends the previous question's run; SQLite would refuse the new id on a statement that has not
    // been reset.
    answers.reset();
    answers.bind(1, question.id);
    while (answers.executeStep()) {
      QaAnswerRecord a{answers.getColumn(0).getInt64(), std::nullopt, answers.getColumn(2).getString(),
                       answers.getColumn(3).getString()};
      // An answer without an author is stored as NULL and comes back as no value, not as an empty
      // name.
      if (!answers.getColumn(1).isNull()) a.author = answers.getColumn(1).getString();
      question.answers.push_back(std::move(a));
    }
  }
  return result;
}

// Returns false for a question that does not exist. Checking first turns that case into a plain
// result; the insert alone would throw on the foreign key.
bool Store::addAnswer(std::int64_t questionId, const QaAnswerRecord& answer) {
  std::lock_guard lock(mutex_);
  SQLite::Statement exists(*db_, "SELECT 1 FROM questions WHERE id = ?");
  exists.bind(1, questionId);
  if (!exists.executeStep()) return false;
  SQLite::Statement insert(*db_, "INSERT INTO answers (question_id, author, content, created_at) VALUES (?, ?, ?, ?)");
  insert.bind(1, questionId);
  bindOptional(insert, 2, answer.author);
  insert.bind(3, answer.content);
  insert.bind(4, answer.createdAt);
  insert.exec();
  return true;
}

namespace {

// readGatewayOrder reads these twelve columns by position, so new ones belong at the end, with a
// matching index there.
const std::string kSelectGatewayOrder =
    "SELECT order_id, account_id, product_id, amount_paise, currency, years, status, payment_id, created_at, "
    "verified_at, product_slug, applied_by FROM gateway_orders";

GatewayOrder readGatewayOrder(SQLite::Statement& q) {
  // The initialiser covers the first ten columns in order and leaves payment_id and verified_at
  // empty. The nullable columns follow one by one, because NULL has to remain distinct from empty
  // text. Orders from before the fourth migration have neither product_slug nor applied_by.
  GatewayOrder order{q.getColumn(0).getString(), q.getColumn(1).getString(),
                     q.getColumn(2).getInt64(),  q.getColumn(3).getInt64(),
                     q.getColumn(4).getString(), q.getColumn(5).getInt(),
                     q.getColumn(6).getString(), std::nullopt,
                     q.getColumn(8).getString(), std::nullopt};
  if (!q.getColumn(7).isNull()) order.paymentId = q.getColumn(7).getString();
  if (!q.getColumn(9).isNull()) order.verifiedAt = q.getColumn(9).getString();
  if (!q.getColumn(10).isNull()) order.productSlug = q.getColumn(10).getString();
  if (!q.getColumn(11).isNull()) order.appliedBy = q.getColumn(11).getString();
  return order;
}

// Takes no lock and opens no transaction: both callers already hold the lock and have a
// transaction open, which lets the record stand or fall with their other changes.
void insertOrderRecord(SQLite::Database& db, const std::string& accountId, const std::string& record) {
  SQLite::Statement insert(db, "INSERT INTO order_records (account_id, record) VALUES (?, ?)");
  insert.bind(1, accountId);
  insert.bind(2, record);
  insert.exec();
}

}  // namespace

// Stores a new order. payment_id, verified_at and applied_by are not written even if the argument
// has them, so an order starts as not redeemed. settleGatewayOrder and redeemGatewayOrder fill
// them in later.
void Store::addGatewayOrder(const GatewayOrder& order) {
  std::lock_guard lock(mutex_);
  SQLite::Statement q(*db_,
                      "INSERT INTO gateway_orders (order_id, account_id, product_id, amount_paise, currency, years, "
                      "status, created_at, product_slug) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  q.bind(1, order.orderId);
  q.bind(2, order.accountId);
  q.bind(3, static_cast<int64_t>(order.productId));
  q.bind(4, static_cast<int64_t>(order.amountPaise));
  q.bind(5, order.currency);
  q.bind(6, order.years);
  q.bind(7, order.status);
  q.bind(8, order.createdAt);
  bindOptional(q, 9, order.productSlug);
  q.exec();
}

std::optional<GatewayOrder> Store::findGatewayOrder(const std::string& orderId) {
  std::lock_guard lock(mutex_);
  SQLite::Statement q(*db_, kSelectGatewayOrder + " WHERE order_id = ?");
  q.bind(1, orderId);
  if (!q.executeStep()) return std::nullopt;
  return readGatewayOrder(q);
}

std::vector<GatewayOrder> Store::gatewayOrders(const std::string& accountId) {
  std::lock_guard lock(mutex_);
  // Oldest first, with rowid deciding between orders created at the same stamp.
  SQLite::Statement q(*db_, kSelectGatewayOrder + " WHERE account_id = ? ORDER BY created_at, rowid");
  q.bind(1, accountId);
  std::vector<GatewayOrder> result;
  while (q.executeStep()) result.push_back(readGatewayOrder(q));
  return result;
}

// Sets the outcome of a payment and returns true if the order was changed. False means either that
// the order is unknown or that it was already paid. Without a payment id, COALESCE keeps the one
// stored before.
bool Store::settleGatewayOrder(const std::string& orderId, const std::string& status,
                               const std::optional<std::string>& paymentId) {
  std::lock_guard lock(mutex_);
  // A paid order stays paid: the condition makes a second payment of it impossible.
  SQLite::Statement q(*db_,
                      "UPDATE gateway_orders SET status = ?, payment_id = COALESCE(?, payment_id) "
                      "WHERE order_id = ? AND status <> 'paid'");
  q.bind(1, status);
  bindOptional(q, 2, paymentId);
  q.bind(3, orderId);
  return q.exec() == 1;
}

// Applies a paid order to its account once: it marks the order, extends the entitlements and adds
// the order record. Returns false, with nothing changed, if the order is unknown, belongs to
// another account, is not paid or was applied before. extend runs with the lock held and the
// transaction open, so it should only compute the new state from the one it is given and not call
// the store.
bool Store::redeemGatewayOrder(const std::string& orderId, const std::string& accountId, Seconds now,
                               const std::function<Entitlements(const Entitlements&)>& extend,
                               const std::string& record, const std::string& appliedBy) {
  std::lock_guard lock(mutex_);
  SQLite::Transaction transaction(*db_);
  // Marking and extending in one transaction under the lock: the app's verification and the
  // gateway's notification of one order, or replays of either, racing each other extend the
  // account once. The condition on verified_at is what decides, not an earlier read.
  SQLite::Statement mark(*db_,
                         "UPDATE gateway_orders SET verified_at = ?, applied_by = ? "
                         "WHERE order_id = ? AND account_id = ? AND status = 'paid' AND verified_at IS NULL");
  mark.bind(1, isoTimestamp(now));
  mark.bind(2, appliedBy);
  mark.bind(3, orderId);
  mark.bind(4, accountId);
  if (mark.exec() != 1) return false;
  // Read after the mark and under the same lock, so extend starts from the current entitlements.
  // Two different orders redeemed close together therefore add up instead of overwriting each
  // other.
  auto account = findAccountLocked(kSelectAccount + " WHERE id = ?", accountId);
  // Throwing here, or from extend, skips the commit; the mark is rolled back and the order can be
  // redeemed again later.
  if (!account) throw std::runtime_error("order of a missing account");
  updateEntitlementsLocked(accountId, extend(account->entitlements));
  insertOrderRecord(*db_, accountId, record);
  transaction.commit();
  return true;
}

// Adds a list that is already sorted newest first, all or none. For records A, B, C the inserts
// run C, B, A with rising ids, and orderRecords, which reads by descending id, returns A, B, C
// again.
void Store::addOrderRecords(const std::string& accountId, const std::vector<std::string>& records) {
  std::lock_guard lock(mutex_);
  SQLite::Transaction transaction(*db_);
  // Newest first in the list: the last one added comes first, so add them backwards.
  for (auto it = records.rbegin(); it != records.rend(); ++it) insertOrderRecord(*db_, accountId, *it);
  transaction.commit();
}

std::vector<std::string> Store::orderRecords(const std::string& accountId) {
  std::lock_guard lock(mutex_);
  SQLite::Statement q(*db_, "SELECT record FROM order_records WHERE account_id = ? ORDER BY id DESC");
  q.bind(1, accountId);
  std::vector<std::string> result;
  while (q.executeStep()) result.push_back(q.getColumn(0).getString());
  return result;
}

// Only notes the request; the account and its data stay as they are. Each call adds a row, so an
// account that asks twice is listed twice.
void Store::addDeletionRequest(const std::string& accountId, Seconds now) {
  std::lock_guard lock(mutex_);
  SQLite::Statement q(*db_, "INSERT INTO deletion_requests (account_id, requested_at) VALUES (?, ?)");
  q.bind(1, accountId);
  q.bind(2, isoTimestamp(now));
  q.exec();
}

std::vector<DeletionRequest> Store::deletionRequests() {
  std::lock_guard lock(mutex_);
  // Oldest request first. The email is the account's present one, since the request stores only
  // the account id.
  SQLite::Statement q(*db_,
                      "SELECT a.email, d.requested_at FROM deletion_requests d JOIN accounts a ON a.id = d.account_id "
                      "ORDER BY d.id");
  std::vector<DeletionRequest> result;
  while (q.executeStep()) result.push_back({q.getColumn(0).getString(), q.getColumn(1).getString()});
  return result;
}

// Empties the account's list of order records. Its gateway orders are kept in their own table, so
// an order applied before stays marked and cannot be redeemed again.
void Store::clearOrderRecords(const std::string& accountId) {
  std::lock_guard lock(mutex_);
  SQLite::Statement q(*db_, "DELETE FROM order_records WHERE account_id = ?");
  q.bind(1, accountId);
  q.exec();
}

}  // namespace devservice
