// A browser driven through its DevTools protocol on a pipe
// (--remote-debugging-pipe: it reads commands on its descriptor 3 and writes
// answers and events on 4, each a JSON text ended by a NUL byte), so that a
// test can give a page a device's size and run script in it.
#ifndef DEVTOOLS_PIPE_H
#define DEVTOOLS_PIPE_H

#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

class devtoolsPipe {
public:
    // Starts the browser with argv and --remote-debugging-pipe (argv[0] is
    // its program); its standard output and error go to err_path. ok() says whether it started.
    devtoolsPipe(const std::vector<std::string>& argv, const std::string& err_path);
    ~devtoolsPipe();
    devtoolsPipe(const devtoolsPipe&) = delete;
    devtoolsPipe& operator=(const devtoolsPipe&) = delete;

    bool ok() const { return m_pid > 0; }

    // One command (of a page's session, if session is given); its "result",
    // or null with the reason in failure() when the browser answered an
    // error, ended, or did not answer within timeout_s.
    nlohmann::json call(const std::string& method, const nlohmann::json& params,
                        const std::string& session = "", int timeout_s = 30);

    // A new page of this size (CSS pixels), scale (device pixels per CSS
    // pixel) and kind (mobile: a phone's viewport rules), showing url; the
    // session to address it by, empty on failure.
    std::string openPage(const std::string& url, int width, int height, double scale, bool mobile);

    // Gives a page's session a screen of this size, scale and kind, as
    // openPage does (a window resized, a phone turned); whether it took it.
    bool setScreen(const std::string& session, int width, int height, double scale, bool mobile);

    // The value of a script expression in a page's session (a promise is
    // awaited), null on failure (an exception thrown says why in failure()).
    nlohmann::json evaluate(const std::string& session, const std::string& expression,
                            int timeout_s = 30);

    const std::string& failure() const { return m_failure; }

private:
    bool send(const nlohmann::json& message);
    // The next message, or null once timeout_s passed or the pipe ended.
    nlohmann::json receive(int timeout_s);
    void stop();

    pid_t m_pid = -1;
    int m_to = -1;    // commands to the browser
    int m_from = -1;  // its answers and events
    std::string m_pending;
    int m_next_id = 1;
    std::string m_failure;
};

#endif
