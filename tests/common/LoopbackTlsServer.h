#pragma once

#include "platform/PinnedHttpsClient.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace plinova::test
{
// A throw-away CA and a "localhost" leaf it signed (EC P-256, made in memory).
struct TestCertificates
{
    TestCertificates();
    ~TestCertificates();

    std::string caPem;
    SpkiDigest caSpki {};
    SpkiDigest leafSpki {};
    juce::MemoryBlock caDer, leafDer;

    struct Keys;
    std::unique_ptr<Keys> keys;
};

// An HTTPS server on 127.0.0.1 that serves one connection at a time from a
// thread of its own, answering each request through the handler.
class LoopbackTlsServer
{
public:
    struct Reply
    {
        int status = 200;
        std::string body;
        bool stall = false; // keep the connection open and answer nothing
    };
    using Handler = std::function<Reply (const std::string& target)>;

    LoopbackTlsServer (const TestCertificates& certificates, Handler handler);
    ~LoopbackTlsServer();

    int port() const noexcept { return port_; }
    juce::String baseUrl() const { return "https://localhost:" + juce::String (port_); }

    int handshakes() const noexcept { return handshakes_.load(); }
    int requests() const noexcept { return requests_.load(); }
    int connections() const noexcept { return connections_.load(); }
    std::string lastTarget() const;
    std::string lastHead() const; // request line and headers of the last request

private:
    void serve();
    void handle (int socket);

    Handler handler_;
    void* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ { false };
    std::atomic<int> handshakes_ { 0 }, requests_ { 0 }, connections_ { 0 };
    mutable std::mutex mutex_;
    std::string lastTarget_, lastHead_;
    std::thread thread_;
};

// The policy a client of the server uses: trust the given CA, pin `host`.
TlsPinPolicy loopbackPolicy (const TestCertificates& trusted, std::vector<SpkiDigest> pins, juce::String host = "localhost");
} // namespace plinova::test
