// Datagram round trips for the relay benchmark, without Qt, so the measuring side adds as little
// as it can to what it measures.
//
//   udp_bench echo ADDR:PORT
//       sends every datagram back to its sender; ends when standard input closes.
//   udp_bench relay ADDR:PORT SERVER:PORT
//       the least a UDP relay can do: what arrives at ADDR:PORT goes to SERVER:PORT, and what
//       comes back goes to whoever sent last; poll, receive, send, nothing else. Ends when
//       standard input closes.
//   udp_bench ping ADDR:PORT COUNT INTERVAL_US SIZE [FROM_ADDR:PORT]
//       sends COUNT datagrams of SIZE bytes, one every INTERVAL_US microseconds (0: each as soon
//       as the previous one came back; COUNT 0: until standard input closes), each waiting at
//       most half a second for its echo; from FROM_ADDR:PORT when given (a relay such as socat
//       serves only the first sender it sees). Prints one line of JSON: the round trips'
//       percentiles and maximum in microseconds and how many were lost.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

sockaddr_in parseAddress(const char* text) {
    std::string s(text);
    const auto colon = s.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (colon == std::string::npos ||
        inet_pton(AF_INET, s.substr(0, colon).c_str(), &sa.sin_addr) != 1) {
        std::fprintf(stderr, "udp_bench: bad address %s\n", text);
        std::exit(2);
    }
    sa.sin_port = htons(uint16_t(std::atoi(s.c_str() + colon + 1)));
    return sa;
}

int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool stdinClosed() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    char buffer[256];
    return read(STDIN_FILENO, buffer, sizeof buffer) <= 0;
}

int echo(const sockaddr_in& at) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        std::perror("udp_bench echo");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[65536];
    pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return 1;
        if (fds[1].revents && stdinClosed())
            return 0;
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n =
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n >= 0)
            sendto(fd, buffer, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

int relay(const sockaddr_in& at, const sockaddr_in& server) {
    const int client = socket(AF_INET, SOCK_DGRAM, 0);
    const int upstream = socket(AF_INET, SOCK_DGRAM, 0);
    if (client < 0 || upstream < 0 ||
        bind(client, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        connect(upstream, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        std::perror("udp_bench relay");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[65536];
    sockaddr_in peer{};
    bool havePeer = false;
    pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            return 1;
        if (fds[2].revents && stdinClosed())
            return 0;
        if (fds[0].revents & POLLIN) {
            socklen_t len = sizeof peer;
            const ssize_t n = recvfrom(client, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&peer), &len);
            havePeer = havePeer || n >= 0;
            if (n >= 0)
                send(upstream, buffer, size_t(n), 0);
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = recv(upstream, buffer, sizeof buffer, 0);
            if (n >= 0 && havePeer)
                sendto(client, buffer, size_t(n), 0, reinterpret_cast<const sockaddr*>(&peer),
                       sizeof peer);
        }
    }
}

double percentile(const std::vector<int64_t>& sorted, double p) {
    if (sorted.empty())
        return 0;
    const size_t at = std::min(sorted.size() - 1, size_t(p * double(sorted.size())));
    return double(sorted[at]) / 1000.0;
}

int ping(const sockaddr_in& target, long count, long intervalUs, int size,
         const sockaddr_in* from) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    if (fd >= 0 && from &&
        (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
         bind(fd, reinterpret_cast<const sockaddr*>(from), sizeof *from) != 0)) {
        std::perror("udp_bench ping: bind");
        return 1;
    }
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        std::perror("udp_bench ping");
        return 1;
    }
    // Shaped like a sequenced game datagram that the proxy's filters read and pass on unchanged:
    // sequence, acknowledgement and qport, then clc_nop bytes, none of which opens a message of
    // the kind either filter acts on.
    std::vector<char> out(size_t(std::max(size, 12)), '\x01');
    std::vector<char> in(65536);
    std::vector<int64_t> rtts;
    long lost = 0;
    const int64_t start = nowNs();
    for (uint32_t seq = 1; count == 0 || long(seq) <= count; ++seq) {
        if (count == 0 && stdinClosed())
            break;
        if (intervalUs > 0) {
            const int64_t due = start + int64_t(seq - 1) * intervalUs * 1000;
            while (nowNs() < due) {
                const int64_t wait = due - nowNs();
                if (wait > 200000) {
                    timespec ts{0, long(wait - 100000)};
                    nanosleep(&ts, nullptr);
                }
            }
        }
        std::memcpy(out.data(), &seq, 4);
        const int64_t sent = nowNs();
        if (send(fd, out.data(), out.size(), 0) < 0) {
            ++lost;
            continue;
        }
        bool answered = false;
        for (;;) {
            const int64_t left = sent + 500000000 - nowNs();
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, int(left / 1000000) + 1) <= 0)
                continue;
            ssize_t n = recv(fd, in.data(), in.size(), 0);
            uint32_t got = 0;
            if (n >= 4)
                std::memcpy(&got, in.data(), 4);
            if (n >= 4 && got == seq) {
                rtts.push_back(nowNs() - sent);
                answered = true;
                break;
            }
        }
        if (!answered)
            ++lost;
    }
    std::sort(rtts.begin(), rtts.end());
    std::printf("{\"count\": %zu, \"lost\": %ld, \"p50\": %.1f, \"p99\": %.1f, \"p999\": %.1f, "
                "\"max\": %.1f}\n",
                rtts.size(), lost, percentile(rtts, 0.50), percentile(rtts, 0.99),
                percentile(rtts, 0.999), rtts.empty() ? 0.0 : double(rtts.back()) / 1000.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "echo") == 0)
        return echo(parseAddress(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "relay") == 0)
        return relay(parseAddress(argv[2]), parseAddress(argv[3]));
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "ping") == 0) {
        const sockaddr_in from = argc == 7 ? parseAddress(argv[6]) : sockaddr_in{};
        return ping(parseAddress(argv[2]), std::atol(argv[3]), std::atol(argv[4]),
                    std::atoi(argv[5]), argc == 7 ? &from : nullptr);
    }
    std::fprintf(stderr, "usage: udp_bench echo ADDR:PORT | relay ADDR:PORT SERVER:PORT | "
                         "ping ADDR:PORT COUNT INTERVAL_US SIZE [FROM_ADDR:PORT]\n");
    return 2;
}
