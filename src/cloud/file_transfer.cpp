// Files between the local machine and the user's remote working folder; an upload is skipped when
// the service already holds the same CRC-32.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cloud/cloudconnect.hpp"
#include "cloud/errors.hpp"
#include "cloud/tovrel.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "runreport/messages.hpp"

namespace quvenor::cloud {

using detail::logger;

namespace {

bool is_regular_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A local file open for reading for the life of the object.
class OpenFile {
public:
    explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) core::OSError::raise(errno, path);
    }
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const noexcept { return fd_; }

private:
    int fd_;
};

std::string remote_name(const std::string& fname, const std::string& dirname) {
    const std::string base = core::files::basename(fname);
    return dirname.empty() ? base : dirname + "/" + base;
}

}  // namespace

std::string file_crc32(const std::string& fname) { return core::digest::file_crc32(fname); }

std::optional<std::string> Tovrel::remote_crc32_held(const std::string& remotefname) {
    const http::Response response = send_user_request("crc32?file=" + http::escape(remotefname));
    logger().debug(detail::status_text("TOvrel.crc32()", response.status));
    if (response.status == 200) {
        const core::Value reply = core::json::parse(response.body);
        return reply["crc32"].as_str();
    }
    if (response.status == 404) return std::nullopt;
    throw ConnectionError("TOvrel.crc32(): connection failed with code: " + std::to_string(response.status));
}

std::string Tovrel::remote_crc32(const std::string& remotefname) {
    return remote_crc32_held(remotefname).value_or("00000000");
}

bool Tovrel::exists(const std::string& fname, const std::string& dirname) {
    if (!is_regular_file(fname)) {
        logger().debug("TOvrel.exists(): local file " + fname + " not found");
        return false;
    }
    const std::string local = file_crc32(fname);
    { OpenFile readable(fname); }  // a file that cannot be read fails here, before any request
    return local == remote_crc32(remote_name(fname, dirname));
}

bool Tovrel::upload(const std::string& fname, const std::string& dirname) {
    if (!is_regular_file(fname)) throw core::FileNotFoundError(ENOENT, "TOvrel.upload(): file " + fname + " not found");
    // The local CRC-32, and the file opened for the form under its base name.
    const std::string local = file_crc32(fname);
    const std::string base = core::files::basename(fname);
    OpenFile file(fname);
    // The upload target, in the dirname folder when one is given.
    const std::string target = dirname.empty() ? "upload" : "upload?dirname=" + http::escape(dirname);
    // A name the service does not hold (404) is always sent, also for an empty file whose CRC-32
    // text reads "00000000" like the missing one.
    const std::optional<std::string> remote = remote_crc32_held(remote_name(fname, dirname));
    if (remote && *remote == local) {
        logger().warning("TOvrel.upload(): " + base + " already on server");
        return false;
    }
    const http::Response response = send_user_request(target, "POST", http::FormFile{file.fd(), base});
    logger().debug(detail::status_text("TOvrel.upload()", response.status));
    if (response.status != 200) {
        // The service names why it refused: the folder's limit, its file system's reserve.
        const std::string why = detail::service_error(response);
        throw ConnectionError("TOvrel.upload(): failed with HTTP error code " + std::to_string(response.status) +
                              (why.empty() ? "" : ": " + why));
    }
    return true;
}

void Tovrel::download(const std::string& remotefname, const std::string& localfname) {
    const http::Response response = send_user_request("download?file=" + http::escape(remotefname));
    logger().debug(detail::status_text("TOvrel.download()", response.status));
    if (response.status != 200) {
        const std::string code = std::to_string(response.status);
        runreport::warning("download " + remotefname + " failed with code " + code);
        throw ConnectionError("TOvrel.download(): failed with HTTP error code " + code);
    }
    core::files::write_file_atomic(localfname.empty() ? core::files::basename(remotefname) : localfname, response.body);
}

}  // namespace quvenor::cloud
