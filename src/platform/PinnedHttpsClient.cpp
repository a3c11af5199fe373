/*
 * Sends one HTTPS request with libcurl and ties it to pinned public keys. pinnedHttpPost checks
 * the URL, sets up the handles and drives the transfer in a loop, while the callbacks report back
 * through one PinnedExchange. libcurl calls installPinCheck with the TLS context,
 * verifyPinnedChain then judges the chain during the handshake, and requirePinCheck stops the
 * request if that judgement did not happen. The flags left in the exchange are read before
 * libcurl's own result, because they say more exactly why a transfer ended.
 */
#include "platform/PinnedHttpsClient.h"

#include "platform/Utf8Text.h"

#include <curl/curl.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace plinova
{
namespace
{
// How often a running request looks at its cancel flag and its idle time.
constexpr int pollIntervalMs = 10;

// Read by installPinning and installPinCheck on each request; atomic because a test may set it
// from another thread.
std::atomic<PinInstallFault> pinInstallFault { PinInstallFault::none };

// Initialises libcurl once, on OpenSSL where it was built with several TLS
// libraries. True when its TLS library is OpenSSL: the pin check hooks into
// OpenSSL's context and is meaningless (or harmful) anywhere else.
bool initialiseCurlOnOpenSsl()
{
    // A function-local static, so concurrent first requests wait for one initialisation and later
    // ones reuse its answer.
    static const bool onOpenSsl = []
    {
        // Has to come before curl_global_init, after which the TLS library can no longer be
        // chosen.
        const auto selected = curl_global_sslset (CURLSSLBACKEND_OPENSSL, nullptr, nullptr);
        if (curl_global_init (CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return false;
        if (selected == CURLSSLSET_OK)
            return true;
        // Someone else initialised libcurl first: it must already be on OpenSSL.
        const auto* info = curl_version_info (CURLVERSION_NOW);
        return selected == CURLSSLSET_TOO_LATE && info != nullptr && info->ssl_version != nullptr
               && juce::String (info->ssl_version).startsWith ("OpenSSL/");
    }();
    return onOpenSsl;
}

std::optional<SpkiDigest> digestOfCertificate (X509* certificate)
{
    if (certificate == nullptr)
        return {};
    X509_PUBKEY* key = X509_get_X509_PUBKEY (certificate);
    if (key == nullptr)
        return {};
    unsigned char* der = nullptr;
    // With a null `der`, OpenSSL allocates the output itself, so it has to be released with
    // OPENSSL_free. What is hashed is the encoded public key with its algorithm, so a renewed
    // certificate that keeps its key keeps its digest.
    const int length = i2d_X509_PUBKEY (key, &der);
    if (length <= 0 || der == nullptr)
        return {};
    SpkiDigest digest {};
    SHA256 (der, (size_t) length, digest.data());
    OPENSSL_free (der);
    return digest;
}

// What one request's callbacks share; lives on pinnedHttpPost's stack.
struct PinnedExchange
{
    // Borrowed from the caller of pinnedHttpPost, which blocks until the transfer is over.
    const TlsPinPolicy* policy = nullptr;
    juce::String host; // the host connected to, as the URL names it
    bool pinnedHost = false;
    bool pinFailed = false;
    bool chainChecked = false; // the pin check ran for this connection and let it through
    bool tooLarge = false;
    int64_t maxBytes = 0;
    juce::MemoryOutputStream body { 256 };
    // Time of the latest header or body data; 0 until some arrives.
    uint32_t lastByteMs = 0;
};

// Replaces the library's chain check: the normal verification first, then,
// over the verified chain (leaf first), the pin gate. A refusal here ends the
// handshake, so the request is never sent.
int verifyPinnedChain (X509_STORE_CTX* store, void* argument)
{
    auto& exchange = *static_cast<PinnedExchange*> (argument);
    // This callback takes the place of OpenSSL's own verification, so without this call an
    // untrusted or expired chain would pass.
    if (X509_verify_cert (store) <= 0)
        return 0;

    STACK_OF (X509)* chain = X509_STORE_CTX_get0_chain (store);
    const int count = chain != nullptr ? sk_X509_num (chain) : 0;
    if (count > 0)
        if (const auto leaf = digestOfCertificate (sk_X509_value (chain, 0)))
            juce::Logger::writeToLog ("[tls-pin] host=" + exchange.host + " leafSpkiSha256=" + toLowerHex (*leaf));

    // A host that is not pinned needs only the normal verification. An empty chain does not get
    // through here and ends as a pin failure below.
    if (count > 0 && ! exchange.pinnedHost)
    {
        exchange.chainChecked = true;
        return 1;
    }
    // A match anywhere in the chain is enough, so a pin on an issuing certificate outlives a
    // change of the leaf. With no pins in the policy, a pinned host is refused.
    for (int i = 0; i < count; ++i)
        if (const auto digest = digestOfCertificate (sk_X509_value (chain, i)))
            for (const auto& pin : exchange.policy->pins)
                if (pin == *digest)
                {
                    exchange.chainChecked = true;
                    return 1;
                }

    exchange.pinFailed = true;
    // Gives OpenSSL a reason to report; the 0 returned after it is what ends the handshake.
    X509_STORE_CTX_set_error (store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

CURLcode installPinCheck (CURL*, void* sslContext, void* argument)
{
    // Under the test fault the callback is left out but success is still reported, so
    // requirePinCheck has to catch it.
    if (pinInstallFault.load() != PinInstallFault::callbackIgnored)
        SSL_CTX_set_cert_verify_callback (static_cast<SSL_CTX*> (sslContext), verifyPinnedChain, argument);
    return CURLE_OK;
}

// Runs once the connection stands, before the request goes out: a connection
// whose chain the pin check did not pass (it never ran) sends nothing.
int requirePinCheck (void* argument, char*, char*, int, int)
{
    auto& exchange = *static_cast<PinnedExchange*> (argument);
    if (exchange.chainChecked)
        return CURL_PREREQFUNC_OK;
    // Makes the result pinMismatch instead of the general failure that an aborted callback would
    // give.
    exchange.pinFailed = true;
    return CURL_PREREQFUNC_ABORT;
}

// Hooks the pin check into the handshake; false when libcurl cannot take it.
bool installPinning (CURL* easy, PinnedExchange& exchange)
{
    // The four options stand or fall together: the first two install the check, the last two
    // confirm that it ran.
    if (pinInstallFault.load() == PinInstallFault::optionRefused)
        return false;
    return curl_easy_setopt (easy, CURLOPT_SSL_CTX_FUNCTION, installPinCheck) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_SSL_CTX_DATA, &exchange) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_PREREQFUNCTION, requirePinCheck) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_PREREQDATA, &exchange) == CURLE_OK;
}

size_t receiveBody (char* data, size_t size, size_t count, void* argument)
{
    auto& exchange = *static_cast<PinnedExchange*> (argument);
    const size_t bytes = size * count;
    exchange.lastByteMs = juce::Time::getMillisecondCounter();
    // The limit is tested before the piece is stored. With 65000 bytes held and a limit of 65536,
    // a piece of 600 is refused whole.
    if ((int64_t) exchange.body.getDataSize() + (int64_t) bytes > exchange.maxBytes)
    {
        exchange.tooLarge = true;
        return bytes == 0 ? 1 : 0; // anything but `bytes` stops the transfer
    }
    exchange.body.write (data, bytes);
    return bytes;
}

size_t receiveHeader (char*, size_t size, size_t count, void* argument)
{
    // Headers count as activity as well, so a server that sends them slowly restarts the idle
    // wait. libcurl expects the full byte count back and aborts otherwise.
    static_cast<PinnedExchange*> (argument)->lastByteMs = juce::Time::getMillisecondCounter();
    return size * count;
}

TransportStatus statusOfCurlError (CURLcode code)
{
    switch (code)
    {
        case CURLE_OPERATION_TIMEDOUT: return TransportStatus::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return TransportStatus::connectFailed;
        // Includes failed certificate verification; pin failures and oversized bodies are sorted
        // out before this function is called.
        default: return TransportStatus::requestFailed;
    }
}

juce::String urlPart (CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get (url, part, &text, 0) != CURLUE_OK || text == nullptr)
        return {};
    // Empty when it is not UTF-8 text (curl passes on what the URL held).
    auto value = textFromUtf8 (text, std::strlen (text));
    // curl allocated the text, so curl_free releases it, after the conversion has taken what it
    // needs.
    curl_free (text);
    return value.value_or (juce::String());
}

struct CurlHandles
{
    CURLU* url = curl_url();
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    bool added = false;

    // Runs on every return from pinnedHttpPost. The easy handle leaves the multi handle before
    // either is cleaned up, and the header list and URL go last because the easy handle refers to
    // them without a copy.
    ~CurlHandles()
    {
        if (added)
            curl_multi_remove_handle (multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup (easy);
        if (multi != nullptr)
            curl_multi_cleanup (multi);
        curl_slist_free_all (headers);
        curl_url_cleanup (url);
    }
};
} // namespace

void setPinInstallFaultForTesting (PinInstallFault fault)
{
    pinInstallFault.store (fault);
}

juce::String toLowerHex (const SpkiDigest& digest)
{
    // Group size 0 keeps the digits together, with no spaces between bytes.
    return juce::String::toHexString (digest.data(), (int) digest.size(), 0).toLowerCase();
}

std::optional<SpkiDigest> spkiDigestFromHex (const juce::String& hex)
{
    const auto text = hex.trim();
    if (text.length() != 64 || ! text.containsOnly ("0123456789abcdefABCDEF"))
        return {};
    SpkiDigest digest {};
    // Two digits make one byte: for i = 1 the characters at 2 and 3 are taken, so "0aff..." starts
    // with 10 and 255.
    for (int i = 0; i < 32; ++i)
        digest[(size_t) i] = (uint8_t) text.substring (i * 2, i * 2 + 2).getHexValue32();
    return digest;
}

std::optional<SpkiDigest> spkiSha256 (const juce::MemoryBlock& certificateDer)
{
    if (certificateDer.isEmpty())
        return {};
    // d2i_X509 moves the pointer it is given, so it works on this local one. When parsing fails,
    // the null certificate gives an empty result in digestOfCertificate.
    auto bytes = static_cast<const unsigned char*> (certificateDer.getData());
    std::unique_ptr<X509, decltype (&X509_free)> certificate (d2i_X509 (nullptr, &bytes, (long) certificateDer.getSize()), X509_free);
    return digestOfCertificate (certificate.get());
}

TransportResult pinnedHttpPost (const TransportRequest& request, const std::atomic<bool>& cancelled, const TlsPinPolicy& policy)
{
    if (cancelled.load())
        return { TransportStatus::cancelled, 0, {} };

    const bool onOpenSsl = initialiseCurlOnOpenSsl();
    CurlHandles handles;
    // Lets schemes that libcurl does not support parse too, so they reach the https test below and
    // end as requestFailed, not connectFailed.
    if (handles.url == nullptr
        || curl_url_set (handles.url, CURLUPART_URL, request.url.trim().toRawUTF8(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return { TransportStatus::connectFailed, 0, {} };

    const auto host = urlPart (handles.url, CURLUPART_HOST);
    // Put together just to measure its length: path "/v1" and query "a=1" give "/v1?a=1", 7 bytes.
    const auto target = urlPart (handles.url, CURLUPART_PATH) + (urlPart (handles.url, CURLUPART_QUERY).isNotEmpty() ? "?" : "")
                        + urlPart (handles.url, CURLUPART_QUERY);
    if (host.isEmpty() || host.getNumBytesAsUTF8() > 255 || target.getNumBytesAsUTF8() > 2047)
        return { TransportStatus::connectFailed, 0, {} };
    if (! urlPart (handles.url, CURLUPART_SCHEME).equalsIgnoreCase ("https"))
        return { TransportStatus::requestFailed, 0, {} };

    auto method = request.method.trim().toUpperCase();
    if (method.isEmpty())
        method = "POST";
    const std::string body = method == "GET" ? std::string() : request.body.toStdString();

    PinnedExchange exchange;
    exchange.policy = &policy;
    exchange.host = host;
    // An empty pinnedHost matches nothing, so pinning is then off unless pinEveryHost is set.
    exchange.pinnedHost = policy.pinEveryHost || (policy.pinnedHost.isNotEmpty() && host.equalsIgnoreCase (policy.pinnedHost));
    // A negative limit becomes 0, which refuses any body that is not empty.
    exchange.maxBytes = juce::jmax (0, request.maxResponseBytes);

    handles.easy = curl_easy_init();
    handles.multi = curl_multi_init();
    if (handles.easy == nullptr || handles.multi == nullptr)
        return { TransportStatus::connectFailed, 0, {} };

    CURL* easy = handles.easy;
    curl_easy_setopt (easy, CURLOPT_CURLU, handles.url);
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (easy, CURLOPT_USERAGENT, "Plinova");
    // At least 1, because libcurl takes 0 as its own much longer default.
    curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) juce::jmax (request.connectTimeoutMs, 1));
    curl_easy_setopt (easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // A resumed TLS session skips the certificate exchange, so verifyPinnedChain would not run and
    // requirePinCheck would abort the request.
    curl_easy_setopt (easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt (easy, CURLOPT_FORBID_REUSE, 1L);
    // Comes before the handle joins the multi handle, so no connection has been started when this
    // refuses.
    if (! onOpenSsl || ! installPinning (easy, exchange))
        return { TransportStatus::pinMismatch, 0, {} };
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, receiveBody);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, receiveHeader);
    curl_easy_setopt (easy, CURLOPT_HEADERDATA, &exchange);

    const std::string caBundle = policy.caBundlePem.toStdString();
    if (! caBundle.empty())
    {
        // libcurl takes a copy, as the blob is gone at the end of this block.
        curl_blob blob { const_cast<char*> (caBundle.data()), caBundle.size(), CURL_BLOB_COPY };
        curl_easy_setopt (easy, CURLOPT_CAINFO_BLOB, &blob);
    }

    if (method == "GET")
        curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L);
    else if (method == "HEAD")
        curl_easy_setopt (easy, CURLOPT_NOBODY, 1L);
    else
    {
        curl_easy_setopt (easy, CURLOPT_POST, 1L);
        // The size has to be set before COPYPOSTFIELDS, which copies that many bytes; otherwise
        // the body would end at its first NUL.
        curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) body.size());
        curl_easy_setopt (easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
        // Changes just the verb; a PUT or PATCH is still sent with its body the way a POST is.
        if (method != "POST")
            curl_easy_setopt (easy, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
    }

    for (int i = 0; i < request.headers.size(); ++i)
    {
        const auto line = request.headers.getAllKeys()[i] + ": " + request.headers.getAllValues()[i];
        // curl copies the line but not the finished list, which therefore stays in `handles` until
        // the transfer is over.
        handles.headers = curl_slist_append (handles.headers, line.toRawUTF8());
    }
    if (handles.headers != nullptr)
        curl_easy_setopt (easy, CURLOPT_HTTPHEADER, handles.headers);

    if (curl_multi_add_handle (handles.multi, easy) != CURLM_OK)
        return { TransportStatus::connectFailed, 0, {} };
    // Set after success only, so the destructor does not remove a handle that was not added.
    handles.added = true;

    // The transfer runs in short slices so that cancellation and the idle
    // receive limit take effect within a few milliseconds.
    const int receiveLimitMs = juce::jmax (request.receiveTimeoutMs, 1);
    uint32_t sentAtMs = 0;
    bool sent = false;
    CURLcode outcome = CURLE_OK;
    for (;;)
    {
        int running = 0;
        curl_multi_perform (handles.multi, &running);
        bool finished = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read (handles.multi, &left))
            if (message->msg == CURLMSG_DONE)
            {
                outcome = message->data.result;
                finished = true;
            }
        if (finished)
            break;

        // Stays 0 until a status line has arrived, so an early return can still report a status
        // already received.
        long code = 0;
        curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code);
        if (cancelled.load())
            return { TransportStatus::cancelled, (int) code, {} };

        const uint32_t now = juce::Time::getMillisecondCounter();
        if (! sent)
        {
            curl_off_t pretransferUs = 0;
            curl_easy_getinfo (easy, CURLINFO_PRETRANSFER_TIME_T, &pretransferUs);
            // Turns positive once the connection and handshake are done. Until then the connect
            // timeout is the limit that applies, and the idle limit has not started.
            if (pretransferUs > 0)
            {
                sent = true;
                sentAtMs = now;
            }
        }
        if (sent)
        {
            const uint32_t lastActivity = (int32_t) (exchange.lastByteMs - sentAtMs) > 0 ? exchange.lastByteMs : sentAtMs;
            if ((int64_t) (now - lastActivity) > receiveLimitMs)
                return { TransportStatus::timedOut, (int) code, {} };
        }
        // Returns early when a socket is ready, so the interval delays no data; it also keeps the
        // loop from spinning.
        curl_multi_poll (handles.multi, nullptr, 0, pollIntervalMs, nullptr);
    }

    long code = 0;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code);
    const int httpStatus = (int) code;
    // Tested before `outcome`, since libcurl reports a stop by a callback as a general error that
    // would come out as requestFailed.
    if (exchange.pinFailed)
        return { TransportStatus::pinMismatch, 0, {} };
    if (exchange.tooLarge)
        return { TransportStatus::responseTooLarge, httpStatus, {} };
    if (outcome != CURLE_OK)
        return { statusOfCurlError (outcome), 0, {} };
    // A cancel that arrives while the transfer finishes still wins over a complete response.
    if (cancelled.load())
        return { TransportStatus::cancelled, httpStatus, {} };

    auto text = exchange.body.toString();
    // A 204 is ok. A 302 is not followed and, like a 404, ends as requestFailed with its body kept
    // for the caller.
    if (httpStatus >= 200 && httpStatus <= 299)
        return { TransportStatus::ok, httpStatus, std::move (text) };
    return { TransportStatus::requestFailed, httpStatus, std::move (text) };
}
} // namespace plinova
