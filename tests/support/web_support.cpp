#include "web_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "fake_syscalls.h"
#include "tovra.h"

namespace web {

std::vector<can_frame> clusterFrames(const std::vector<clusterState>& states)
{
    fake::reset();
    std::vector<can_frame> frames;
    {
        tovra cluster;
        if (cluster.connect("vcan0") != 0) {
            return frames;
        }
        cluster.setDisplay(0x05);
        for (const clusterState& state : states) {
            cluster.setMph(state.m_mph);
            cluster.setDisplayMph(state.m_mph);
            cluster.setRpm(state.m_rpm);
            cluster.setCWTemp(state.m_coolant);
            cluster.setLamps(state.m_lamps);
            cluster.sendData();
        }
    }
    for (const fake::Call& call : fake::calls("write")) {
        frames.push_back(fake::frameOf(call));
    }
    fake::reset();
    return frames;
}

void writeLog(const std::string& path, const std::vector<can_frame>& frames, long long t0_us,
              long long period_us, const char* interface)
{
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) {
        return;
    }
    long long t = t0_us;
    for (const can_frame& frame : frames) {
        fprintf(file, "(%lld.%06lld) %s %03X#", t / 1000000, t % 1000000, interface,
                frame.can_id & CAN_SFF_MASK);
        for (int i = 0; i < frame.can_dlc; ++i) {
            fprintf(file, "%02X", frame.data[i]);
        }
        fputc('\n', file);
        t += period_us;
    }
    fclose(file);
}

tempFolder::tempFolder()
{
    char path[] = "/tmp/tovramon-web-XXXXXX";
    if (mkdtemp(path) != nullptr) {
        m_path = path;
    }
}

// In process: no shell to start, no path to quote.
tempFolder::~tempFolder()
{
    if (!m_path.empty()) {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
        if (error) {
            fprintf(stderr, "could not remove %s: %s\n", m_path.c_str(), error.message().c_str());
        }
    }
}

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

monitorProcess::monitorProcess(const std::vector<std::string>& args, const std::string& folder,
                               int stdin_fd)
{
    static int serial = 0;
    ++serial;
    m_out = folder + "/out" + std::to_string(serial);
    m_err = folder + "/err" + std::to_string(serial);
    m_pid = fork();
    if (m_pid == 0) {
        const int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (stdin_fd >= 0) {
            dup2(stdin_fd, 0);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(monitorPath()));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(monitorPath(), argv.data());
        _exit(127);
    }
}

monitorProcess::~monitorProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

int monitorProcess::waitForPort()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = err();
        const size_t at = text.find("http://127.0.0.1:");
        if (at != std::string::npos && text.find('/', at + 17) != std::string::npos) {
            return atoi(text.c_str() + at + 17);
        }
        if (m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

int monitorProcess::wait()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_pid > 0 && std::chrono::steady_clock::now() < until) {
        if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (m_pid > 0) {
        return -1;
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

void monitorProcess::signal(int number)
{
    if (m_pid > 0) {
        kill(m_pid, number);
    }
}

std::string monitorProcess::err() const
{
    return readFile(m_err);
}

std::string monitorProcess::out() const
{
    return readFile(m_out);
}

int openEventStream(int port, int receive_buffer)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (receive_buffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char request[] = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, request, sizeof request - 1, MSG_NOSIGNAL) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string readToEnd(int fd)
{
    std::string seen;
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        seen.append(buffer, static_cast<size_t>(n));
    }
    return seen;
}

std::string exchange(int port, const std::string& request)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return "";
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;  // the server may refuse before the whole request is in
            }
            sent += static_cast<size_t>(n);
        }
        response = readToEnd(fd);
    }
    close(fd);
    return response;
}

int statusOf(const std::string& response)
{
    if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12) {
        return 0;
    }
    return atoi(response.c_str() + 9);
}

std::string bodyOf(const std::string& response)
{
    const size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
}

const char* monitorPath()
{
    return TOVRAMON_PATH;
}

}  // namespace web
