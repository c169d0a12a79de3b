/*
 * Runs a local HTTP service with accounts, tokens, mail codes and translation for tests to talk
 * to. Each route leads to State::serve, which logs the request, waits out a delay and then either
 * writes a faulty reply by itself or takes the regular one from State::answer and alters it.
 * Server threads and the test share the state under one mutex, which serve and answer take
 * separately and never hold while waiting or sending. Destruction has a fixed order: raise the
 * stop flag, wake the waiters, then take the server down while the rest still exists.
 */
#include "support/AccountService.h"

#include "support/LocalHttpServer.h"

#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

namespace fenra::test {

using json = nlohmann::json;
using Endpoint = AccountService::Endpoint;
using Fault = AccountService::Fault;

namespace {

// The real endpoints, without All. The constructor makes routes from this list and All is expanded
// through it, so an endpoint left out would have neither a route nor a share in All.
const Endpoint kEndpoints[] = {Endpoint::Login,    Endpoint::MailCode,     Endpoint::SignUp,
                               Endpoint::UserInfo, Endpoint::TokenRefresh, Endpoint::Translation};

// Stands in a reply for the raw text of Fault::RawTexts until it is written.
const char* const kRawMark = "\u2063raw text\u2063";

std::string std8(const QString& text)
{
    return text.toStdString();
}

} // namespace

// The paths have no leading slash, so that they can be appended to rootUrl(), which ends in one;
// the constructor adds the slash for its routes. All stands for no single path and gives an empty
// string.
QString AccountService::pathOf(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::Login:
        return QStringLiteral("api/v2/user/login/");
    case Endpoint::MailCode:
        return QStringLiteral("api/v1/user/mailcode/");
    case Endpoint::SignUp:
        return QStringLiteral("api/v2/user/signin/");
    case Endpoint::UserInfo:
        return QStringLiteral("api/v2/user/user/");
    case Endpoint::TokenRefresh:
        return QStringLiteral("api/v2/user/token/refresh/");
    case Endpoint::Translation:
        return QStringLiteral("api/v1/shop/utils/translation/");
    case Endpoint::All:
        break;
    }
    return {};
}

// Gives the first match, as names compare without regard to case. An absent header and one with an
// empty value both read as empty; hasHeader() tells them apart.
QByteArray AccountService::Request::header(const QByteArray& name) const
{
    for (const auto& entry : headers)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    return {};
}

bool AccountService::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& entry : headers)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

struct AccountService::State {
    struct Account {
        std::string username;
        std::string password;
    };

    explicit State(int port) : server(std::make_unique<LocalHttpServer>(port)) {}

    // Stopped first when the service goes away: its threads use the rest.
    std::unique_ptr<LocalHttpServer> server;
    // Guards the fields below, which the server's threads and the test's calls both use. It is not
    // recursive: code that holds it must not call a method that locks.
    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::map<std::string, Account> accounts;      // by e-mail
    std::map<std::string, std::string> tokens;    // token -> e-mail
    std::map<std::string, std::string> mailCodes; // e-mail -> code
    std::map<Endpoint, Fault> faults;
    // An endpoint without an entry gets a zero duration on lookup, which means no wait.
    std::map<Endpoint, std::chrono::milliseconds> delays;
    std::string rawText;
    QList<Request> log;
    std::function<void(const QString&, const QString&)> mailListener;
    std::mt19937_64 random{std::random_device{}()};

    std::string newToken()
    {
        static const char digits[] = "0123456789abcdef";
        std::string token;
        for (int i = 0; i < 40; ++i)
            token += digits[random() % 16];
        return token;
    }

    // Under the lock.
    std::string tokenFor(const std::string& email)
    {
        // Earlier tokens of the same e-mail stay valid, and no account is needed for it.
        std::string token = newToken();
        tokens[token] = email;
        return token;
    }

    void serve(Endpoint endpoint, const httplib::Request& request, httplib::Response& response);
    // Takes the mutex itself, so serve() must have released it before the call.
    json answer(Endpoint endpoint, const httplib::Request& request, int* status);
};

namespace {

json reply(int code, const std::string& msg)
{
    return json{{"code", code}, {"msg", msg}};
}

// The named string fields of a JSON object body; false when one is missing
// or not a string.
bool stringFields(const json& body, std::initializer_list<const char*> names, std::map<std::string, std::string>& out)
{
    // An empty or malformed body arrives here as a null or discarded value and fails this test.
    // Empty strings pass; callers that mind them check for themselves.
    if (!body.is_object())
        return false;
    for (const char* name : names) {
        const auto it = body.find(name);
        if (it == body.end() || !it->is_string())
            return false;
        out[name] = it->get<std::string>();
    }
    return true;
}

} // namespace

json AccountService::State::answer(Endpoint endpoint, const httplib::Request& request, int* status)
{
    // With exceptions turned off, broken JSON gives a discarded value instead of throwing on the
    // server's thread, and ends as code 1000 where fields are required.
    const json body = request.body.empty() ? json() : json::parse(request.body, nullptr, false);
    std::map<std::string, std::string> f;
    std::lock_guard<std::mutex> lock(mutex);

    std::string signedIn; // the e-mail of the token, for the endpoints that need one
    if (endpoint == Endpoint::UserInfo || endpoint == Endpoint::TokenRefresh || endpoint == Endpoint::Translation) {
        // A missing header reads as an empty string, hence the separate has_header() test below.
        const auto it = tokens.find(request.get_header_value("Token"));
        if (!request.has_header("Token") || it == tokens.end()) {
            *status = 403;
            return reply(403, "token无效,请重新登录");
        }
        signedIn = it->second;
    }

    switch (endpoint) {
    case Endpoint::Login: {
        if (!stringFields(body, {"email", "password", "device_uuid", "client_type", "device_name"}, f))
            return reply(1000, "参数错误");
        const auto it = accounts.find(f["email"]);
        // An unknown e-mail and a wrong password get the same code, so a client cannot tell which
        // it was.
        if (it == accounts.end() || it->second.password != f["password"])
            return reply(1001, "邮箱或密码错误");
        json out = reply(0, "登录成功");
        out["token"] = tokenFor(f["email"]);
        return out;
    }
    case Endpoint::MailCode: {
        if (!stringFields(body, {"username", "email"}, f))
            return reply(1000, "参数错误");
        if (accounts.count(f["email"]))
            return reply(1002, "该邮箱已注册");
        // Always six digits: a remainder of 0 gives 100000 and one of 899999 gives 999999. A new
        // code replaces the one mailed before.
        std::string code = std::to_string(100000 + random() % 900000);
        mailCodes[f["email"]] = code;
        // Called with the mutex held, so a listener must not call back into the service's locking
        // methods, mailedCode() included; it gets the code as an argument instead.
        if (mailListener)
            mailListener(QString::fromStdString(f["email"]), QString::fromStdString(code));
        return reply(0, "验证码已发送");
    }
    case Endpoint::SignUp: {
        if (!stringFields(body, {"username", "email", "mailcode", "password", "invite"}, f))
            return reply(1000, "参数错误");
        if (accounts.count(f["email"]))
            return reply(1002, "该邮箱已注册");
        const auto code = mailCodes.find(f["email"]);
        if (code == mailCodes.end() || code->second != f["mailcode"])
            return reply(1003, "验证码错误");
        // A code works once. A wrong one returned above, so the right code can still be used after
        // a failed try.
        mailCodes.erase(code);
        accounts[f["email"]] = {f["username"], f["password"]};
        return reply(0, "注册成功");
    }
    case Endpoint::UserInfo: {
        json out = reply(0, "ok");
        out["data"] = {{"username", accounts[signedIn].username}, {"email", signedIn}};
        return out;
    }
    case Endpoint::TokenRefresh: {
        if (!stringFields(body, {"device_uuid", "client_type", "device_name"}, f))
            return reply(1000, "参数错误");
        // The old token ends only after the body was accepted; a refused refresh leaves the client
        // signed in.
        tokens.erase(request.get_header_value("Token"));
        json out = reply(0, "ok");
        out["token"] = tokenFor(signedIn);
        return out;
    }
    case Endpoint::Translation: {
        if (!stringFields(body, {"format_type", "source_language", "target_language"}, f)
            || !body.contains("source_text") || !body["source_text"].is_object() || f["target_language"].empty()
            || f["source_language"].empty())
            return reply(1000, "参数错误");
        if (f["source_language"] == f["target_language"])
            return reply(2001, "源语言和目标语言相同");
        json translated = json::object();
        // The keys stay and each text gets its target language in front: {"0": "Hi"} into "ja"
        // becomes {"0": "⟪ja⟫Hi"}. One value that is not a string refuses the whole request.
        for (const auto& [key, value] : body["source_text"].items()) {
            if (!value.is_string())
                return reply(1000, "参数错误");
            translated[key] = "\u27ea" + f["target_language"] + "\u27eb" + value.get<std::string>();
        }
        json out = reply(0, "ok");
        out["data"] = {{"source_language", f["source_language"]},
                       {"target_language", f["target_language"]},
                       {"translated_text", translated}};
        return out;
    }
    case Endpoint::All:
        break;
    }
    return reply(1000, "参数错误");
}

void AccountService::State::serve(Endpoint endpoint, const httplib::Request& request, httplib::Response& response)
{
    Fault fault = Fault::None;
    std::chrono::milliseconds delay{0};
    std::string raw;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Request logged;
        logged.method = QString::fromStdString(request.method);
        // Drops the leading slash, so that logged paths compare equal to pathOf().
        logged.path = QString::fromStdString(request.path).mid(1);
        for (const auto& [name, value] : request.headers)
            logged.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
        logged.body = QByteArray::fromStdString(request.body);
        // Logged before the delay and the fault, so requests that are refused or never fully
        // answered are in the log too.
        log.append(logged);
        // Copied out under the lock: a fault or delay set later affects later requests, not this
        // one.
        fault = faults[endpoint];
        delay = delays[endpoint];
        raw = rawText;
    }
    if (delay.count() > 0) {
        // Cut short when the service goes away.
        std::unique_lock<std::mutex> lock(mutex);
        stopped.wait_for(lock, delay, [this] { return stopping; });
    }

    // The cases that return here never reach answer(): no token is made or ended and no account is
    // created. The faults handled further down alter a reply whose effects have already happened.
    switch (fault) {
    case Fault::Forbidden:
        response.status = 403;
        response.set_content(reply(403, "forbidden").dump(), "application/json");
        return;
    case Fault::ServerError:
        response.status = 500;
        response.set_content("Internal Server Error", "text/plain");
        return;
    case Fault::HtmlPage:
        response.status = 200;
        response.set_content("<!DOCTYPE html><html><body><h1>系统维护中</h1></body></html>", "text/html; charset=utf-8");
        return;
    case Fault::JsonArray:
        response.status = 200;
        response.set_content(R"([{"code":0,"msg":"ok","token":"t"}])", "application/json");
        return;
    case Fault::Trickle:
        // One byte is sent per interval. The provider runs after serve() has returned, so it
        // captures the state and none of the locals.
        response.status = 200;
        // A length well within any bound, that takes hours to arrive.
        response.set_content_provider(1000000, "application/json", [this](size_t, size_t, httplib::DataSink& sink) {
            std::unique_lock<std::mutex> lock(mutex);
            if (stopped.wait_for(lock, AccountService::TrickleInterval, [this] { return stopping; }))
                return false;
            // Released before writing, since a slow reader would otherwise block every other user
            // of the state.
            lock.unlock();
            return sink.write(" ", 1);
        });
        return;
    case Fault::Endless:
        response.status = 200;
        // No length: the body ends only when the connection does.
        response.set_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
            // Built once and shared by the replies, as it is never changed.
            static const std::string block(64 * 1024, ' ');
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    return false;
            }
            return sink.write(block.data(), block.size());
        });
        return;
    default:
        break;
    }

    int status = 200;
    json out = answer(endpoint, request, &status);
    // A 403 for a bad token goes out unaltered. Refusals with a code such as 1001 travel with
    // status 200, so CodeAsString turns theirs into "1001" as well.
    if (status == 200) {
        if (fault == Fault::CodeAsString)
            out["code"] = std::to_string(out["code"].get<int>());
        else if (fault == Fault::NoToken)
            out.erase("token");
        else if (fault == Fault::NoData)
            out.erase("data");
        else if (fault == Fault::Oversized)
            out["padding"] = std::string(AccountService::OversizedBytes, 'x');
        else if (out.contains("data") && out["data"].contains("translated_text")) {
            // A reference into the reply, so the assignments below change what is sent. Replies
            // without translated texts never get here.
            json& texts = out["data"]["translated_text"];
            // NoTexts leaves an empty object, FirstTextOnly keeps key "0" alone (empty if it was
            // absent), and TextsAsString sends the object's JSON as one string.
            if (fault == Fault::NoTexts)
                texts = json::object();
            else if (fault == Fault::FirstTextOnly)
                texts = json{{"0", texts.value("0", "")}};
            else if (fault == Fault::TextsAsString)
                texts = texts.dump();
            else if (fault == Fault::EmptyAfterFirst) {
                for (auto it = texts.begin(); it != texts.end(); ++it)
                    if (it.key() != "0")
                        *it = "";
            } else if (fault == Fault::BlankTexts) {
                for (json& text : texts)
                    text = "   ";
            } else if (fault == Fault::InvisibleTexts) {
                // In turns: twenty emoji presentation selectors, a lone
                // combining acute, a variation selector (and one beyond 16
                // bits), the grapheme joiner and the Hangul fillers, the
                // Khitan filler and the blank braille pattern, controls,
                // zero-width space, non-joiner and joiner, word joiner,
                // byte-order mark, a language tag (beyond 16 bits).
                static const std::string emojiSelectors = [] {
                    std::string text;
                    for (int i = 0; i < 20; ++i)
                        text += "\uFE0F";
                    return text;
                }();
                // Holds a pointer into emojiSelectors, which must therefore stay static too.
                static const char* const invisible[] = {
                    emojiSelectors.c_str(), " \u0301", "\uFE00\U000E0100", "\u034F\u115F\u1160\u3164\uFFA0",
                    "\U00016FE4\u2800", "\x01\x7F", "\u200B", "\u200C\u200D", "\u2060\u00A0", "\uFEFF",
                    "\U000E0001 \u200B"};
                // Eleven entries, then from the start again. The object is walked in the string
                // order of its keys, so with texts 0 to 11 the third entry goes to "10", not to
                // "2".
                std::size_t i = 0;
                for (json& text : texts)
                    text = invisible[i++ % std::size(invisible)];
            } else if (fault == Fault::RawTexts) {
                for (json& text : texts)
                    text = kRawMark;
            }
        }
    }
    std::string body = out.dump();
    // Put in after dump(): the JSON library would escape or refuse them.
    if (fault == Fault::RawTexts) {
        // The mark as dump() writes it, quotes included, so the replacement has to bring its own
        // quotes. The raw text is therefore the inside of a JSON string, with its escapes already
        // written.
        const std::string mark = json(kRawMark).dump();
        const std::string text = '"' + raw + '"';
        // The search goes on behind the inserted text, so raw text that contains the mark itself
        // is not replaced again and the loop ends.
        for (std::size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at + text.size()))
            body.replace(at, mark.size(), text);
    }
    response.status = status;
    response.set_content(body, "application/json");
}

AccountService::AccountService(int port)
    : d(std::make_unique<State>(port))
{
    for (Endpoint endpoint : kEndpoints) {
        const std::string path = "/" + std8(pathOf(endpoint));
        auto handler = [this, endpoint](const httplib::Request& request, httplib::Response& response) {
            d->serve(endpoint, request, response);
        };
        // User info is the only endpoint read with GET; the others carry a JSON body.
        if (endpoint == Endpoint::UserInfo)
            d->server->server().Get(path, handler);
        else
            d->server->server().Post(path, handler);
    }
    // Connections left open by a client must not hold up the end of a test.
    d->server->server().set_keep_alive_timeout(1);
    // Started after the routes are in place, and only if the server reports a port.
    if (d->server->port() > 0)
        d->server->start();
}

AccountService::~AccountService()
{
    {
        // The flag is set under the mutex so that a thread between testing it and falling asleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->stopped.notify_all();
    // Must be explicit: as the first member of State, the server would otherwise be destroyed
    // last, with its threads using members already gone.
    d->server.reset();
}

int AccountService::port() const
{
    return d->server->port();
}

QString AccountService::rootUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port());
}

void AccountService::addAccount(const QString& username, const QString& email, const QString& password)
{
    // Needs no mail code, and replaces an account with the same e-mail; tokens already given out
    // stay valid.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->accounts[std8(email)] = {std8(username), std8(password)};
}

bool AccountService::hasAccount(const QString& email) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->accounts.count(std8(email)) > 0;
}

QString AccountService::issueToken(const QString& email)
{
    // Signs in without a login request, so nothing appears in the log.
    std::lock_guard<std::mutex> lock(d->mutex);
    return QString::fromStdString(d->tokenFor(std8(email)));
}

void AccountService::revokeTokens()
{
    // The accounts stay: requests that need a token get 403 until a new one is issued.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->tokens.clear();
}

bool AccountService::isValidToken(const QString& token) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->tokens.count(std8(token)) > 0;
}

QString AccountService::mailedCode(const QString& email) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto it = d->mailCodes.find(std8(email));
    // Null when no code was mailed or when a sign-up has used it up.
    return it == d->mailCodes.end() ? QString() : QString::fromStdString(it->second);
}

void AccountService::onMail(std::function<void(const QString&, const QString&)> listener)
{
    // Replaces the listener set before; an empty function turns the notice off.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->mailListener = std::move(listener);
}

void AccountService::setFault(Endpoint endpoint, Fault fault)
{
    // Holds until it is set again. All is stored under each real endpoint because serve() looks up
    // only those; a single endpoint can then be set differently afterwards.
    std::lock_guard<std::mutex> lock(d->mutex);
    if (endpoint == Endpoint::All)
        for (Endpoint each : kEndpoints)
            d->faults[each] = fault;
    else
        d->faults[endpoint] = fault;
}

void AccountService::setRawText(const QByteArray& text)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->rawText = text.toStdString();
}

void AccountService::setDelay(Endpoint endpoint, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (endpoint == Endpoint::All)
        for (Endpoint each : kEndpoints)
            d->delays[each] = delay;
    else
        d->delays[endpoint] = delay;
}

QList<AccountService::Request> AccountService::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->log;
}

QList<AccountService::Request> AccountService::requestsTo(const QString& path) const
{
    QList<Request> matching;
    // Takes no lock here, since requests() locks and returns a copy. The path must match exactly,
    // in the form pathOf() gives.
    for (const Request& request : requests())
        if (request.path == path)
            matching.append(request);
    return matching;
}

void AccountService::clearLog()
{
    // Forgets the requests only; accounts, tokens, faults and delays stay.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->log.clear();
}

} // namespace fenra::test
