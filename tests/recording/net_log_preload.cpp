// Preloaded into a test child and every process it starts: writes each name look-up and each connection
// or datagram to an internet address the process makes to the file named by TAVELO_NET_LOG, one line each
// ("lookup\t<name>", "connect\t<address>", "sendto\t<address>"), in call order. Local sockets are not
// written.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

int g_log = -1;
std::mutex g_mutex;

__attribute__((constructor)) void open_log() {
    if (const char* path = getenv("TAVELO_NET_LOG"))
        g_log = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void record(const std::string& line) {
    if (g_log < 0) return;
    std::lock_guard lock(g_mutex);
    const std::string text = line + "\n";
    (void)!write(g_log, text.data(), text.size());
}

// The numeric address of an internet socket address; empty for any other family.
std::string address_text(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address == nullptr) return {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

void record_address(const char* call, const sockaddr* address) {
    if (auto text = address_text(address); !text.empty()) record(std::string(call) + "\t" + text);
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    static auto real = next<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>("getaddrinfo");
    record(std::string("lookup\t") + (node ? node : ""));
    return real(node, service, hints, result);
}

hostent* gethostbyname(const char* name) {
    static auto real = next<hostent* (*)(const char*)>("gethostbyname");
    record(std::string("lookup\t") + (name ? name : ""));
    return real(name);
}

int connect(int fd, const sockaddr* address, socklen_t length) {
    static auto real = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    record_address("connect", address);
    return real(fd, address, length);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* address, socklen_t length) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    record_address("sendto", address);
    return real(fd, data, size, flags, address, length);
}

}  // extern "C"
