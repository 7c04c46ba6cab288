// The reasons of failed calls on Windows: the system's error codes, told in
// the system's own words without the full stop and the line end that its
// message texts carry, so that they read like the POSIX host's.

#include <map>
#include <mutex>
#include <string>

#include "host/reasons.h"
#include "host/windows/internal.h"

namespace {

// The text of a system error, from the system's message table.
std::string system_text(int error)
{
    wchar_t *message = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t *>(&message),
                                  0, nullptr);
    std::string text;
    if (message != nullptr) {
        host_internal::append_utf8(text, message, length);
        LocalFree(message);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text.empty() ? "system error " + std::to_string(error) : text;
}

} // namespace

void host_internal::set_last_system_error()
{
    set_last_error(static_cast<int>(GetLastError()));
}

// The texts are kept once made, so that the pointer given out stays valid for
// the rest of the run, on any thread.
const char *host_error_text(int error)
{
    if (const char *own = host_internal::own_reason_text(error))
        return own;
    if (error == host_short_of_memory)
        error = ERROR_NOT_ENOUGH_MEMORY;
    static std::mutex lock;
    static std::map<int, std::string> *texts = new std::map<int, std::string>;
    std::lock_guard<std::mutex> hold(lock);
    auto found = texts->find(error);
    if (found == texts->end())
        found = texts->emplace(error, system_text(error)).first;
    return found->second.c_str();
}

// Nothing of that name exists: the file or a directory on its path is
// missing, a part of the path is a file, or the system takes the path for no
// name at all (a wildcard in a directory part, a drive that does not exist).
bool host_error_is_missing(int error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return true;
    default:
        return false;
    }
}
