// Files on Windows: opening, reading, closing and looking up, and batches,
// which open their files one at a time.
//
// A file is opened sharing reading, writing and deleting with everyone, so
// that brevimar never stands in another program's way, and only a disk file
// that is no directory is kept open: a name that the system takes for a
// device is refused before anything is opened.

#include <algorithm>

#include "host/filesystem.h"
#include "host/seams.h"
#include "host/windows/internal.h"

using namespace host_internal;

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(const host_file &file)
{
    return reinterpret_cast<HANDLE>(file.descriptor);
}

// Whether PATH names a directory, asked after an open refused access: the
// system refuses to open a directory as a file that way.
bool names_directory(const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

bool host_open(const char *path, host_file &file)
{
    std::wstring wide = wide_path(path);
    if (is_device_name(wide.c_str())) {
        set_last_error(host_not_regular);
        return false;
    }
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        set_last_error(error == ERROR_ACCESS_DENIED && names_directory(wide.c_str()) ? host_not_regular
                                                                                       : static_cast<int>(error));
        return false;
    }
    std::uint64_t size;
    if (!is_disk_file(handle, size)) {
        CloseHandle(handle);
        set_last_error(host_not_regular);
        return false;
    }
    file = {reinterpret_cast<host_descriptor>(handle), size, 0};
    return true;
}

// The Windows search shows no link as one (a reparse point that is a
// directory is never entered, and a file's own link is followed as the system
// opens it), so a listed name is opened by its path alone.
bool host_open(const host_file_name &name, host_file &file)
{
    return host_open(name.path, file);
}

// A pipe whose writer has gone has ended, as has a file at its end.
std::int64_t host_read(host_file &file, void *buffer, std::size_t count)
{
    auto *destination = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    while (done < count) {
        DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(handle_of(file), destination + done, wanted, &got, nullptr)) {
            DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
                break;
            set_last_error(static_cast<int>(error));
            return -1;
        }
        if (got == 0)
            break;
        done += got;
        file.read += got;
        // A disk file reads short only at its end: once as many bytes came as
        // its size, no read is spent on learning that nothing follows.
        if (file.read == file.size)
            break;
    }
    return static_cast<std::int64_t>(done);
}

void host_close(host_file &file)
{
    CloseHandle(handle_of(file));
    file.descriptor = -1;
}

// A link is followed to what it names: its own attributes say only that it
// is a link.
host_entry_e host_lookup(const char *path)
{
    std::wstring wide = wide_path(path);
    if (is_device_name(wide.c_str()))
        return host_other;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        set_last_system_error();
        return host_missing;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? host_directory : host_regular;
    HANDLE target = CreateFileW(wide.c_str(), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        set_last_system_error();
        return host_missing;
    }
    BY_HANDLE_FILE_INFORMATION information;
    bool known = GetFileInformationByHandle(target, &information) != 0;
    CloseHandle(target);
    if (!known)
        return host_other;
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? host_directory : host_regular;
}

// A name that the system takes for a device is refused before anything is
// opened, and a handle is kept only for a disk file: there is no other way
// of opening to choose.
void host_set_kernel_regular_check(bool)
{
}
