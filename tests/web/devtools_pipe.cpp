/*
 * Forks a browser joined to this process by two pipes and turns each command into a write followed
 * by reads until the matching answer arrives. The constructor sets up the descriptors, and every
 * later request goes through call(), which pairs send() with receive() and matches them by a
 * rising id. The page functions are built on call() and pass along the session string that
 * openPage() obtained. Failures come back as null, false or an empty string, with the reason kept
 * in m_failure. Once stop() has run, m_pid is -1 and call() returns null at once.
 */
#include "devtools_pipe.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// On a failed pipe2 or fork, the descriptors opened so far are closed and m_pid stays negative, so
// ok() is false and stop() has nothing to do.
devtoolsPipe::devtoolsPipe(const std::vector<std::string>& argv, const std::string& err_path)
{
    int to[2];
    int from[2];
    if (pipe2(to, O_CLOEXEC) != 0) {
        m_failure = std::string("pipe2: ") + strerror(errno);
        return;
    }
    if (pipe2(from, O_CLOEXEC) != 0) {
        m_failure = std::string("pipe2: ") + strerror(errno);
        close(to[0]);
        close(to[1]);
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        // Out of the way of 3 and 4 first: a pipe may already be there.
        const int commands = fcntl(to[0], F_DUPFD, 10);
        const int answers = fcntl(from[1], F_DUPFD, 10);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // dup2 leaves 3 and 4 without the close-on-exec flag, so they survive execv, while the
        // pipe2 originals close by themselves. The F_DUPFD copies lack the flag too, hence the
        // explicit closes below.
        if (commands < 0 || answers < 0 || err < 0 || dup2(commands, 3) < 0 ||
            dup2(answers, 4) < 0 || dup2(err, 1) < 0 || dup2(err, 2) < 0) {
            _exit(127);
        }
        close(commands);
        close(answers);
        close(err);
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        static char pipe_option[] = "--remote-debugging-pipe";
        args.push_back(pipe_option);
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent drops the child's ends. If it kept from[1], read() would never report end of file
    // after the browser exits.
    close(to[0]);
    close(from[1]);
    if (m_pid < 0) {
        m_failure = std::string("fork: ") + strerror(errno);
        close(to[1]);
        close(from[0]);
        return;
    }
    m_to = to[1];
    m_from = from[0];
}

devtoolsPipe::~devtoolsPipe()
{
    stop();
}

void devtoolsPipe::stop()
{
    if (m_pid <= 0) {
        return;
    }
    call("Browser.close", nlohmann::json::object(), "", 10);
    close(m_to);
    m_to = -1;
    // It ends once its pages are closed; killed if it does not.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // Zero means the child is still running; its pid, or an error, ends the loop.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        // Not usleep: the web tests' fake system calls take it over.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(m_from);
    m_from = -1;
    m_pid = -1;
}

bool devtoolsPipe::send(const nlohmann::json& message)
{
    // dump() escapes control characters, so the only NUL byte is the one that ends the message.
    const std::string text = message.dump() + '\0';
    size_t done = 0;
    // A pipe may take only part of the text: if 4096 of 10000 bytes go, the next round writes the
    // remaining 5904.
    while (done < text.size()) {
        const ssize_t n = write(m_to, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            m_failure = std::string("write to the browser: ") + strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

nlohmann::json devtoolsPipe::receive(int timeout_s)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        // One read may bring several messages or half of one. With "A", NUL, "B" pending, this
        // returns A and keeps B for the next call.
        const size_t end = m_pending.find('\0');
        if (end != std::string::npos) {
            const std::string text = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            // Malformed text gives a discarded value instead of an exception. That is not null, so
            // call() skips it as no object.
            return nlohmann::json::parse(text, nullptr, false);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            m_failure = "no answer from the browser within " + std::to_string(timeout_s) + " s";
            return nullptr;
        }
        pollfd wait{m_from, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            // A timeout or an interrupted poll goes back to the deadline check above, which
            // decides whether to give up.
            continue;
        }
        char buffer[65536];
        const ssize_t n = read(m_from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            m_failure = "the browser ended";
            return nullptr;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

nlohmann::json devtoolsPipe::call(const std::string& method, const nlohmann::json& params,
                                  const std::string& session, int timeout_s)
{
    if (m_pid <= 0) {
        return nullptr;
    }
    const int id = m_next_id++;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) {
        message["sessionId"] = session;
    }
    if (!send(message)) {
        return nullptr;
    }
    for (;;) {
        const nlohmann::json got = receive(timeout_s);
        if (got.is_null()) {
            m_failure = method + ": " + m_failure;
            return nullptr;
        }
        // Events, and answers to nothing asked now, pass by.
        if (!got.is_object() || !got.contains("id") || got["id"] != id) {
            continue;
        }
        if (got.contains("error")) {
            m_failure = method + ": " + got["error"].dump();
            return nullptr;
        }
        // An answer without a result becomes an empty object, so that null keeps meaning failure.
        return got.value("result", nlohmann::json::object());
    }
}

std::string devtoolsPipe::openPage(const std::string& url, int width, int height, double scale,
                                   bool mobile)
{
    // The page starts blank so that its screen is set before url loads; the document then sees the
    // requested size from its first layout.
    const nlohmann::json target = call("Target.createTarget", {{"url", "about:blank"}});
    if (target.is_null()) {
        return "";
    }
    const nlohmann::json attached =
        call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
    if (attached.is_null()) {
        return "";
    }
    const std::string session = attached["sessionId"];
    if (!setScreen(session, width, height, scale, mobile) ||
        call("Page.navigate", {{"url", url}}, session).is_null()) {
        return "";
    }
    return session;
}

bool devtoolsPipe::setScreen(const std::string& session, int width, int height, double scale,
                             bool mobile)
{
    const nlohmann::json metrics = {
        {"width", width}, {"height", height}, {"deviceScaleFactor", scale}, {"mobile", mobile}};
    return !call("Emulation.setDeviceMetricsOverride", metrics, session).is_null();
}

nlohmann::json devtoolsPipe::evaluate(const std::string& session, const std::string& expression,
                                      int timeout_s)
{
    const nlohmann::json got =
        call("Runtime.evaluate",
             {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, session,
             timeout_s);
    if (got.is_null()) {
        return nullptr;
    }
    if (got.contains("exceptionDetails")) {
        m_failure = "the script threw: " + got["exceptionDetails"].dump();
        return nullptr;
    }
    // A result without a value, such as undefined, also gives null.
    return got["result"].value("value", nlohmann::json());
}
