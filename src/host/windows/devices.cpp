// What a name or an open handle is to Windows: a device, or a disk file. A
// name that the system takes for a device (con, nul.c, com1.pas, ...) opens
// the device wherever it stands, so it is asked before anything is opened.

#include <cstdint>

#include "host/windows/internal.h"

extern "C" NTSYSAPI ULONG NTAPI RtlIsDosDeviceName_U(PCWSTR name);

bool host_internal::is_device_name(const wchar_t *path)
{
    return RtlIsDosDeviceName_U(path) != 0;
}

bool host_internal::is_disk_file(HANDLE handle, std::uint64_t &size)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    size = static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
    return true;
}
