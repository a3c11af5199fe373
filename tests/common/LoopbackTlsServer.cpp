/*
 * Makes a throwaway certificate authority and a localhost certificate signed by it, then serves
 * HTTPS on a loopback port with that certificate. One thread accepts connections and handles them
 * one at a time: handshake, request head, the handler's reply, close. Counters go up at
 * connection, handshake and request, so a test can tell how far a client got, and the last head
 * and target are kept under a mutex. The certificates must exist before the server, whose
 * constructor loads the leaf and its key.
 */
#include "common/LoopbackTlsServer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plinova::test
{
// Owns the OpenSSL objects behind the certificates. The free functions accept null, so a partly
// filled set can be destroyed too.
struct TestCertificates::Keys
{
    EVP_PKEY* caKey = nullptr;
    EVP_PKEY* leafKey = nullptr;
    X509* ca = nullptr;
    X509* leaf = nullptr;

    ~Keys()
    {
        X509_free (leaf);
        X509_free (ca);
        EVP_PKEY_free (leafKey);
        EVP_PKEY_free (caKey);
    }
};

namespace
{
// The context lets the text value refer to the certificates: "hash" is computed from the subject's
// public key, and "keyid" is copied from the issuer's subject key identifier. Both must already be
// in place when this is called.
void addExtension (X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx (&context, issuer, certificate, nullptr, nullptr, 0);
    if (X509_EXTENSION* extension = X509V3_EXT_conf_nid (nullptr, &context, nid, value))
    {
        X509_add_ext (certificate, extension, -1);
        X509_EXTENSION_free (extension);
    }
}

// A null `issuer` makes a self-signed CA; otherwise `issuerKey` signs a server certificate for
// localhost. The caller owns the result.
X509* makeCertificate (EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial)
{
    X509* certificate = X509_new();
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version (certificate, 2);
    ASN1_INTEGER_set (X509_get_serialNumber (certificate), serial);
    // Valid from an hour ago, so a small clock difference does not make it "not yet valid", until
    // 30 days from now.
    X509_gmtime_adj (X509_getm_notBefore (certificate), -3600);
    X509_gmtime_adj (X509_getm_notAfter (certificate), 30L * 86400);
    X509_set_pubkey (certificate, key);
    X509_NAME* name = X509_get_subject_name (certificate);
    X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*> (commonName), -1, -1, 0);
    const bool isCa = issuer == nullptr;
    X509_set_issuer_name (certificate, isCa ? name : X509_get_subject_name (issuer));
    X509* signer = isCa ? certificate : issuer;
    addExtension (certificate, signer, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension (certificate, signer, NID_key_usage, isCa ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    addExtension (certificate, signer, NID_subject_key_identifier, "hash");
    if (! isCa)
    {
        addExtension (certificate, signer, NID_authority_key_identifier, "keyid");
        addExtension (certificate, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        addExtension (certificate, signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    X509_sign (certificate, isCa ? key : issuerKey, EVP_sha256());
    return certificate;
}

juce::MemoryBlock derOf (X509* certificate)
{
    // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free after the
    // copy. A negative length, its error result, becomes an empty block.
    unsigned char* der = nullptr;
    const int length = i2d_X509 (certificate, &der);
    juce::MemoryBlock block (der, (size_t) juce::jmax (0, length));
    OPENSSL_free (der);
    return block;
}

std::string pemOf (X509* certificate)
{
    BIO* bio = BIO_new (BIO_s_mem());
    PEM_write_bio_X509 (bio, certificate);
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
    const long length = BIO_get_mem_data (bio, &data);
    std::string pem (data, (size_t) length);
    BIO_free (bio);
    return pem;
}
} // namespace

TestCertificates::TestCertificates() : keys (std::make_unique<Keys>())
{
    // Shared by all instances, so each certificate made in this process has its own serial: 1 and
    // 2 for the first pair, 3 and 4 for the next.
    static std::atomic<long> serial { 1 };
    keys->caKey = EVP_EC_gen ("P-256");
    keys->leafKey = EVP_EC_gen ("P-256");
    keys->ca = makeCertificate (keys->caKey, "Plinova Test CA", nullptr, nullptr, serial++);
    keys->leaf = makeCertificate (keys->leafKey, "localhost", keys->ca, keys->caKey, serial++);
    caPem = pemOf (keys->ca);
    caDer = derOf (keys->ca);
    leafDer = derOf (keys->leaf);
    // The digests come from the keys, not the certificates, so they check spkiSha256.
    for (auto [key, digest] : { std::pair { keys->caKey, &caSpki }, std::pair { keys->leafKey, &leafSpki } })
    {
        unsigned char* der = nullptr;
        // Encodes the whole SubjectPublicKeyInfo, algorithm included, and not just the bare key
        // bits; that is what an SPKI pin hashes.
        const int length = i2d_PUBKEY (key, &der);
        juce::ignoreUnused (SHA256 (der, (size_t) length, digest->data()));
        OPENSSL_free (der);
    }
}

// Defined here, where Keys is a complete type, as the unique_ptr needs to delete it.
TestCertificates::~TestCertificates() = default;

TlsPinPolicy loopbackPolicy (const TestCertificates& trusted, std::vector<SpkiDigest> pins, juce::String host)
{
    TlsPinPolicy policy;
    policy.pinnedHost = std::move (host);
    policy.pins = std::move (pins);
    policy.caBundlePem = trusted.caPem;
    return policy;
}

LoopbackTlsServer::LoopbackTlsServer (const TestCertificates& certificates, Handler handler) : handler_ (std::move (handler))
{
    // A client that hangs up right after the handshake must not end the test
    // program: the server's writes to it (session tickets, the reply) fail
    // with EPIPE instead of raising SIGPIPE.
    ::signal (SIGPIPE, SIG_IGN);
    SSL_CTX* context = SSL_CTX_new (TLS_server_method());
    // Only the leaf is loaded, so a client has to know the CA already, as from `caPem`. The
    // context takes its own references to the certificate and key.
    SSL_CTX_use_certificate (context, certificates.keys->leaf);
    SSL_CTX_use_PrivateKey (context, certificates.keys->leafKey);
    context_ = context;

    listener_ = socket (AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt (listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below, so servers
    // running in parallel do not collide.
    address.sin_port = 0;
    bind (listener_, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    listen (listener_, 16);
    socklen_t length = sizeof (address);
    getsockname (listener_, reinterpret_cast<sockaddr*> (&address), &length);
    port_ = ntohs (address.sin_port);
    // Started last: the thread uses the listener and the context, and clients can already queue
    // once listen has returned.
    thread_ = std::thread ([this] { serve(); });
}

LoopbackTlsServer::~LoopbackTlsServer()
{
    stop_ = true;
    // The thread must have ended before the listener and context it uses are released.
    thread_.join();
    close (listener_);
    SSL_CTX_free (static_cast<SSL_CTX*> (context_));
}

std::string LoopbackTlsServer::lastHead() const
{
    std::lock_guard<std::mutex> lock (mutex_);
    return lastHead_;
}

std::string LoopbackTlsServer::lastTarget() const
{
    std::lock_guard<std::mutex> lock (mutex_);
    return lastTarget_;
}

void LoopbackTlsServer::serve()
{
    while (! stop_)
    {
        pollfd waiting { listener_, POLLIN, 0 };
        // Waits at most 10 ms at a time, so that `stop_` is noticed even when no client comes.
        if (poll (&waiting, 1, 10) <= 0)
            continue;
        const int connection = accept (listener_, nullptr, nullptr);
        if (connection < 0)
            continue;
        ++connections_;
        // A client that connects and then stays silent would otherwise hold the only thread, and
        // with it the destructor's join, for good. Each receive gives up after 3 seconds.
        timeval limit { 3, 0 };
        setsockopt (connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
        handle (connection);
        close (connection);
    }
}

void LoopbackTlsServer::handle (int connection)
{
    SSL* ssl = SSL_new (static_cast<SSL_CTX*> (context_));
    SSL_set_fd (ssl, connection);
    // Frees the SSL object on every return below. The socket stays open, since SSL_set_fd does not
    // hand over its ownership; serve() closes it.
    const std::unique_ptr<SSL, decltype (&SSL_free)> owner (ssl, SSL_free);
    if (SSL_accept (ssl) <= 0)
        return;
    // A client that rejects the certificate during the handshake is counted in `connections_` but
    // not here.
    ++handshakes_;

    std::string head;
    char buffer[4096];
    // A head may arrive in several reads, so reading goes on until the blank line that ends it, or
    // until 64 KiB have come.
    while (head.find ("\r\n\r\n") == std::string::npos && head.size() < 65536)
    {
        const int got = SSL_read (ssl, buffer, (int) sizeof (buffer));
        if (got <= 0)
            return;
        head.append (buffer, (size_t) got);
    }
    const auto firstSpace = head.find (' ');
    const auto secondSpace = head.find (' ', firstSpace + 1);
    // The text between the first two spaces: for "GET /x HTTP/1.1" they are at 3 and 6, so 2
    // characters from 4 give "/x".
    const std::string target = head.substr (firstSpace + 1, secondSpace - firstSpace - 1);
    {
        std::lock_guard<std::mutex> lock (mutex_);
        lastTarget_ = target;
        lastHead_ = head;
    }
    // Counted after the target and head are stored and before the handler runs, so a stalled
    // request counts as well.
    ++requests_;

    // Runs on the server's thread, outside the lock, so a handler may call lastHead() or
    // lastTarget().
    const Reply reply = handler_ ? handler_ (target) : Reply {};
    if (reply.stall)
    {
        // Silent until the client hangs up or the server stops.
        while (! stop_)
        {
            // POLLIN is left out on purpose: unread data from the client would end each wait at
            // once, while only a hang-up matters here.
            pollfd peer { connection, POLLRDHUP, 0 };
            if (poll (&peer, 1, 5) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
                return;
        }
        return;
    }

    std::string response = "HTTP/1.1 " + std::to_string (reply.status) + " Status\r\nContent-Type: application/json\r\nContent-Length: "
                           + std::to_string (reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    size_t sent = 0;
    while (sent < response.size())
    {
        const int wrote = SSL_write (ssl, response.data() + sent, (int) (response.size() - sent));
        if (wrote <= 0)
            return;
        sent += (size_t) wrote;
    }
    // Sends the TLS close notice, so the client can tell a finished reply from a cut-off one, and
    // does not wait for the client's own.
    SSL_shutdown (ssl);
}
} // namespace plinova::test
