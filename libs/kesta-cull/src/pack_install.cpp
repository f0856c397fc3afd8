/*
 * Installs a pack by downloading gzip files, unpacking them and checking them before they get
 * their final names. install_for settles the pack name, the file list and the address first, then
 * skips files whose size and digest already match. For each remaining file, download_file lets
 * libcurl push the body into a Transfer, which hashes the compressed bytes, inflates them, hashes
 * the result and writes it to a ".part" file. Transfer::finish gives the verdict after the
 * transfer, and only then does install_for rename the file. A cancel flag and a progress sink are
 * passed down the whole way, and progress counts compressed bytes.
 */
#include "kesta/cull/pack_install.hpp"

#include "kesta/base/handles.hpp"
#include "kesta/base/log.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace kesta::cull::pack {

namespace {

constexpr std::size_t kInBlock = 32 * 1024;
constexpr std::size_t kOutBlock = 256 * 1024;
constexpr std::size_t kHashBlock = 1024 * 1024;

// The SHA-256 of a stream fed piece by piece; an allocation failure leaves no context, and the
// digest then matches nothing real.
class Sha256Stream {
public:
    Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
        if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(ctx_);
            ctx_ = nullptr;
        }
    }
    Sha256Stream(Sha256Stream&&) = delete;
    ~Sha256Stream() { EVP_MD_CTX_free(ctx_); }
    explicit operator bool() const { return ctx_ != nullptr; }
    void add(const void* bytes, std::size_t length) {
        if (ctx_ && length > 0)
            EVP_DigestUpdate(ctx_, bytes, length);
    }
    // Closes the running digest, so it can be called once per stream and nothing may be added
    // afterwards. If any step fails the result is all 0xff bytes, which makes the comparison with
    // an expected digest fail instead of passing by accident.
    ml::manifest::Sha256 finish() {
        ml::manifest::Sha256 out;
        unsigned int length = 0;
        std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
        if (ctx_ && EVP_DigestFinal_ex(ctx_, md.data(), &length) == 1 && length == out.bytes.size())
            std::memcpy(out.bytes.data(), md.data(), out.bytes.size());
        else
            out.bytes.fill(0xff);
        return out;
    }

private:
    EVP_MD_CTX* ctx_ = nullptr;
};

PackError transfer_error(const PackFile& file, std::string_view what) {
    return PackError::download(fmt::format("{}: {}", file.file, what));
}

// Repeats write() until the whole block is out, since a write may accept only part of it: if 100
// of 256 bytes are taken, the pointer moves on by 100 and 156 remain. A call interrupted by a
// signal (EINTR) is tried again, and other errors are reported against the part path.
Result<void, PackError> write_all(int fd, const unsigned char* bytes, std::size_t length,
                                  const std::filesystem::path& part) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(file_error(FileAction::Write, part, last_os_error()));
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return {};
}

// One file's transfer. libcurl pushes the body through its write callback, so the reader chain
// runs in push form: every body byte passes the DigestReader, and only bytes up to the end of the
// first gzip member reach the decoder; the rest is hashed and counted, never unpacked.
class Transfer {
public:
    Transfer(CURL* handle, const PackFile& file, const std::filesystem::path& part,
             const std::atomic<bool>& cancel, const ByteProgress& progress)
        : handle_(handle), file_(file), part_(part), cancel_(cancel), progress_(progress),
          reader_(file.gz_size + 1), out_(kOutBlock) {}
    // Not movable, because libcurl holds a pointer to this object and zlib holds pointers to z_
    // and header_ during the transfer.
    Transfer(Transfer&&) = delete;
    ~Transfer() {
        // inflateEnd may run only on a decoder that inflateInit2 has started, and start() can fail
        // before that point.
        if (inflating_)
            inflateEnd(&z_);
    }

    // A static function, because libcurl takes a plain function pointer; the object comes back
    // through the WRITEDATA pointer. Returning less than was offered makes libcurl abort with
    // CURLE_WRITE_ERROR.
    static std::size_t on_body(char* bytes, std::size_t size, std::size_t count, void* self) {
        return static_cast<Transfer*>(self)->body(bytes, size * count);
    }

    // Turns the end of the transfer into one result, and the order of the checks decides which
    // error is reported. An error stored by the callback comes first, because libcurl itself would
    // only report a write error for it. Then come transport errors, an unfinished gzip member, the
    // compressed size and digest, and last the unpacked size and digest.
    Result<void, PackError> finish(CURLcode rc, const char* curl_text) {
        if (stop_)
            return fail(std::move(*stop_));
        // Reaching the budget is how the drain ends early, not a failure of the transfer.
        if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && budget_used_))
            return fail(transfer_error(file_, *curl_text ? curl_text : curl_easy_strerror(rc)));
        // An answer without a body never calls body(), so the status is examined here. An empty
        // answer with a good status passes start() and then fails as an incomplete stream.
        if (!started_ && !start())
            return fail(std::move(*stop_));
        if (!member_done_)
            return fail(transfer_error(file_, "incomplete deflate stream"));
        // The data is flushed to disk before success is reported, since the caller renames the
        // file to its final name right after.
        if (::fsync(fd_.get()) != 0)
            return fail(file_error(FileAction::Write, part_, last_os_error()));
        if (reader_.count() != file_.gz_size || reader_.digest() != file_.gz_sha256)
            return fail(PackError::damaged(file_.file + ".gz"));
        // emit() has already stopped output that is too large, so the size test here catches
        // output that is too short.
        if (written_ != file_.size || unpacked_.finish() != file_.sha256)
            return fail(PackError::damaged(file_.file));
        return {};
    }

private:
    // The answer's status is known once its first body byte (or its end) arrives: an error status
    // ends the file before the ".part" exists.
    bool start() {
        // Set before the checks, so start() runs at most once per transfer whether or not it
        // succeeds.
        started_ = true;
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) {
            stop_ = transfer_error(file_, fmt::format("HTTP status {}", status));
            return false;
        }
        if (!unpacked_) {
            stop_ = PackError::other("cannot compute SHA-256");
            return false;
        }
        // Zeroed allocator fields make zlib use its default allocation functions.
        std::memset(&z_, 0, sizeof z_);
        std::memset(&header_, 0, sizeof header_);
        // Adding 16 to the window bits makes zlib accept the gzip format only, so a bare zlib
        // stream is an error.
        if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) {
            stop_ = transfer_error(file_, "cannot start the gzip decoder");
            return false;
        }
        inflating_ = true;
        // zlib fills header_ while it decodes and sets done to 1 once the gzip header is complete;
        // decoder_text() relies on this.
        inflateGetHeader(&z_, &header_);
        // O_TRUNC discards what an earlier interrupted run may have left in the part file, as
        // every download starts from byte zero.
        fd_ = UniqueFd(::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd_) {
            stop_ = file_error(FileAction::Create, part_, last_os_error());
            return false;
        }
        return true;
    }

    // Takes one chunk from libcurl and returns its full length to go on, or 0 to abort. An abort
    // has either an error in stop_ or budget_used_ set, and finish() uses that to tell a real
    // failure from a deliberate early end.
    std::size_t body(const char* bytes, std::size_t length) {
        if (!started_ && !start())
            return 0;
        // The whole chunk is hashed and counted before any of it is decoded, so the progress
        // reported from emit() already includes the chunk in hand.
        const std::size_t taken = reader_.pass(bytes, length);
        for (std::size_t at = 0; at < taken && !member_done_;) {
            const std::size_t piece = std::min(kInBlock, taken - at);
            if (!inflate_piece(reinterpret_cast<const unsigned char*>(bytes + at), piece))
                return 0;
            at += piece;
        }
        // The budget reaches zero only when more than gz_size bytes have arrived, so nothing
        // further can make the file valid and the rest need not be downloaded.
        if (reader_.budget() == 0) {
            budget_used_ = true;
            return 0;
        }
        return length;
    }

    // Decodes one piece of input into out_. Output gathers across calls and is emitted when 256
    // KiB are full or the gzip member ends, so returning true may leave unpacked bytes waiting in
    // out_ for the next piece.
    bool inflate_piece(const unsigned char* bytes, std::size_t length) {
        // zlib's next_in is not a pointer to const by default; inflate only reads the input.
        z_.next_in = const_cast<unsigned char*>(bytes);
        z_.avail_in = static_cast<uInt>(length);
        while (!member_done_) {
            z_.next_out = out_.data() + fill_;
            z_.avail_out = static_cast<uInt>(kOutBlock - fill_);
            const int rc = inflate(&z_, Z_NO_FLUSH);
            fill_ = kOutBlock - z_.avail_out;
            if (rc == Z_STREAM_END) {
                member_done_ = true;
                if (fill_ > 0 && !emit())
                    return false;
                // The decoder's end answer comes after one more look at the cancel flag.
                if (cancel_.load()) {
                    stop_ = PackError::cancelled();
                    return false;
                }
                return true;
            }
            // Z_BUF_ERROR only says that no progress was possible. It occurs when a block filled
            // up exactly as the input ran out and the next call finds nothing to do; the avail_in
            // test below then ends this piece normally.
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                stop_ = transfer_error(file_, decoder_text());
                return false;
            }
            if (fill_ == kOutBlock) {
                if (!emit())
                    return false;
                // A full block may mean that zlib still holds output, so inflate is called again
                // even when no input is left.
                continue;
            }
            if (z_.avail_in == 0)
                return true;
        }
        return true;
    }

    // Chooses the message by how far decoding came: a header that was not completed, a failed
    // check at the end of the member, or broken data in between. It compares zlib's own message
    // texts, so those strings must match exactly.
    std::string_view decoder_text() const {
        if (header_.done != 1)
            return "invalid gzip header";
        const std::string_view msg = z_.msg ? z_.msg : "";
        if (msg == "incorrect data check" || msg == "incorrect length check")
            return "corrupt gzip stream does not have a matching checksum";
        return "corrupt deflate stream";
    }

    // One block of unpacked data: the cancel flag first, then the size guard (the crossing block
    // is never written), then digest, write and progress.
    bool emit() {
        // Resetting fill_ here makes the next inflate call write from the start of out_ again.
        const std::size_t length = std::exchange(fill_, 0);
        if (cancel_.load()) {
            stop_ = PackError::cancelled();
            return false;
        }
        if (written_ + length > file_.size) {
            stop_ = PackError::damaged(file_.file + " (larger than expected)");
            return false;
        }
        unpacked_.add(out_.data(), length);
        if (auto w = write_all(fd_.get(), out_.data(), length, part_); !w) {
            stop_ = std::move(w.error());
            return false;
        }
        written_ += length;
        if (progress_)
            progress_(reader_.count());
        return true;
    }

    CURL* handle_;
    // This and the other references are not owned; download_file keeps their targets alive for as
    // long as the Transfer exists.
    const PackFile& file_;
    const std::filesystem::path& part_;
    const std::atomic<bool>& cancel_;
    const ByteProgress& progress_;
    // Hashes the compressed bytes, while unpacked_ hashes the decoded ones; both digests must
    // match the file's entry.
    DigestReader reader_;
    Sha256Stream unpacked_;
    z_stream z_{};
    gz_header header_{};
    bool inflating_ = false;
    std::vector<unsigned char> out_;
    std::size_t fill_ = 0;
    std::uint64_t written_ = 0;
    UniqueFd fd_;
    bool started_ = false;
    bool member_done_ = false;
    bool budget_used_ = false;
    // The error that ended the transfer. The write callback can only hand libcurl a byte count, so
    // the reason is kept here for finish().
    std::optional<PackError> stop_;
};

// The size of a regular file, or nothing if the path is missing, cannot be examined or is
// something else, such as a directory. stat follows symbolic links, so a link to a regular file
// counts.
std::optional<std::uint64_t> regular_length(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool is_digits(std::string_view s) {
    // Without this an address ending in a bare colon, such as "localhost:", would count as having
    // a port.
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

DigestReader::DigestReader(std::uint64_t budget) : budget_(budget), ctx_(EVP_MD_CTX_new()) {
    if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

DigestReader::~DigestReader() {
    EVP_MD_CTX_free(ctx_);
}

std::size_t DigestReader::pass(const char* bytes, std::size_t length) {
    // The minimum is taken in 64 bits before narrowing; as it is at most length, it fits
    // std::size_t.
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(length, budget_));
    if (taken == 0)
        return 0;
    if (ctx_)
        EVP_DigestUpdate(ctx_, bytes, taken);
    budget_ -= taken;
    count_ += taken;
    return taken;
}

// Gives the digest of the bytes passed so far, or all 0xff bytes if a step fails.
ml::manifest::Sha256 DigestReader::digest() const {
    ml::manifest::Sha256 out;
    out.bytes.fill(0xff);
    if (!ctx_)
        return out;
    // The running context stays usable: the digest is taken from a copy.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int length = 0;
    if (copy && EVP_MD_CTX_copy_ex(copy, ctx_) == 1 && EVP_DigestFinal_ex(copy, md.data(), &length) == 1 &&
        length == out.bytes.size())
        std::memcpy(out.bytes.data(), md.data(), out.bytes.size());
    EVP_MD_CTX_free(copy);
    return out;
}

HttpClient::HttpClient(HttpTimeouts timeouts) : timeouts_(timeouts) {
    if (!easy_)
        return;
    // Keeps libcurl from using signals for timeouts, which is needed when transfers run in a
    // multithreaded program.
    easy_.set(CURLOPT_NOSIGNAL, 1L);
    easy_.set(CURLOPT_HTTPGET, 1L);
    // Redirects are not followed, so an address that passed check_download_address cannot lead on
    // to one that did not.
    easy_.set(CURLOPT_FOLLOWLOCATION, 0L);
    easy_.set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Verification is never turned off: the digests guard the content, TLS the server's identity.
    easy_.set(CURLOPT_SSL_VERIFYPEER, 1L);
    easy_.set(CURLOPT_SSL_VERIFYHOST, 2L);
    easy_.set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connect.count()));
    // Together with the next option this ends a transfer that stays below 1 byte per second for
    // the read timeout. There is no limit on the total time, so a large file on a slow line can
    // still finish.
    easy_.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    easy_.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.read.count()));
}

// Runs one transfer on the client's reusable handle and leaves the checked file at the part path.
// It does not remove that file on failure; install_for does.
Result<void, PackError> download_file(HttpClient& client, const std::string& address, const PackFile& file,
                                      const std::filesystem::path& part, const std::atomic<bool>& cancel,
                                      const ByteProgress& progress) {
    auto& easy = client.handle();
    if (!easy)
        return fail(transfer_error(file, "cannot set up the HTTP client"));
    Transfer transfer(easy.get(), file, part, cancel, progress);
    std::array<char, CURL_ERROR_SIZE> text{};
    easy.set(CURLOPT_URL, address.c_str());
    easy.set(CURLOPT_ERRORBUFFER, text.data());
    easy.set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    easy.set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    const CURLcode rc = curl_easy_perform(easy.get());
    // The handle outlives this call, but the text buffer and the transfer do not, so both pointers
    // are cleared before they could dangle.
    easy.set(CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    easy.set(CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    return transfer.finish(rc, text.data());
}

Result<void, PackError> check_download_address(std::string_view address) {
    const auto refuse = [&] {
        return fail(PackError::download(fmt::format("refusing this download address: {}", address)));
    };
    bool secure = false;
    std::string_view rest;
    if (address.starts_with("https://")) {
        secure = true;
        rest = address.substr(8);
    } else if (address.starts_with("http://")) {
        rest = address.substr(7);
    } else {
        return refuse();
    }
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Text before an "@" is user information and not the host, so an authority containing one
    // could name a different server than it seems to.
    if (authority.empty() || authority.find_first_of(" @\\") != std::string_view::npos)
        return refuse();
    if (secure)
        return {};
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos)
        return refuse();
    const std::string_view host = authority.substr(0, colon);
    if ((host != "localhost" && host != "127.0.0.1") || !is_digits(authority.substr(colon + 1)))
        return refuse();
    return {};
}

// The size is compared first, so a file of the wrong length is not read at all; otherwise the
// whole content is hashed. Any failure to open, read or hash counts as not installed, which leads
// to a new download instead of an error.
bool already_installed(const std::filesystem::path& path, const PackFile& file) {
    const auto length = regular_length(path);
    if (!length || *length != file.size)
        return false;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    Sha256Stream digest;
    if (!digest)
        return false;
    std::vector<unsigned char> block(kHashBlock);
    for (;;) {
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        digest.add(block.data(), static_cast<std::size_t>(n));
    }
    return digest.finish() == file.sha256;
}

// Stops at the first failure. Files already renamed stay in place, and a later run skips them
// through already_installed, so an interrupted installation can be continued.
Result<void, PackError> install_for(const ml::manifest::Kept& manifest, std::string_view platform_key,
                                    std::string_view base, const std::filesystem::path& folder,
                                    const std::atomic<bool>& cancel, const ProgressSink& progress,
                                    HttpTimeouts timeouts) {
    auto name = pack_name_in(manifest);
    if (!name)
        return fail(std::move(name.error()));
    auto list = files_for(manifest, platform_key);
    if (!list)
        return fail(std::move(list.error()));
    // Checked before the folder is created, so a refused address leaves the disk untouched.
    if (auto ok = check_download_address(base); !ok)
        return ok;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail(file_error(FileAction::Create, folder, ec));

    // Points into *list, which must stay alive and unchanged until the loop below has ended.
    std::vector<const PackFile*> selected;
    std::uint64_t total = 0;
    for (const auto& f : *list)
        if (!already_installed(folder / f.file, f)) {
            selected.push_back(&f);
            total += f.gz_size;
        }
    if (selected.empty())
        return {};

    // Avoids a double slash in the joined address. The loop cannot eat into the scheme, because
    // the check above required a host after it.
    while (base.ends_with('/'))
        base.remove_suffix(1);
    // One client serves all files, which lets libcurl reuse its connection.
    HttpClient client(timeouts);
    std::uint64_t done = 0;
    for (const PackFile* f : selected) {
        if (cancel.load())
            return fail(PackError::cancelled());
        const std::string address = fmt::format("{}/{}/{}.gz", base, *name, f->file);
        // The part file lies in the target folder so that the rename stays within one file system
        // and replaces an old file in one step.
        const auto part = folder / (f->file + ".part");
        const ByteProgress on_bytes = [&](std::uint64_t count) {
            // Adds the finished files to the current one: with compressed sizes 100 and 50, 20
            // bytes into the second file are reported as 120 of 150.
            if (progress)
                progress(PackProgress{f->file, done + count, total});
        };
        if (auto got = download_file(client, address, *f, part, cancel, on_bytes); !got) {
            ::unlink(part.c_str());
            return got;
        }
        const auto target = folder / f->file;
        if (::rename(part.c_str(), target.c_str()) != 0)
            return fail(file_error(FileAction::Save, target, last_os_error()));
        done += f->gz_size;
        if (progress)
            progress(PackProgress{f->file, done, total});
        log::info("kesta_cull::pack", "cull pack: installed {}", f->file);
    }
    return {};
}

// Installs with the built-in manifest and the key of the running platform, leaving the timeouts at
// their default.
Result<void, PackError> install(std::string_view base, const std::filesystem::path& folder,
                                const std::atomic<bool>& cancel, const ProgressSink& progress) {
    return install_for(ml::manifest::manifest(), platform_key(), base, folder, cancel, progress);
}

} // namespace kesta::cull::pack
