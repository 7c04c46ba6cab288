// Runs the built brevimar.exe on Windows: a process made by CreateProcessW
// with its standard handles on files, its command line quoted so that the
// C runtime's rules give back each argument as written.
#include "harness.h"

#include <fstream>
#include <stdexcept>

#include <windows.h>

#include "host/filesystem.h"

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string &text)
{
    if (text.empty())
        return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

// ARGUMENT as the C runtime reads it back: in quotes, with the backslashes
// before a quote doubled and the quote escaped.
std::wstring quoted_argument(const std::wstring &argument)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// The binary, in the build folder above the tests' own.
std::wstring binary_path()
{
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return (fs::path(self).parent_path() / BREVIMAR_BINARY_FROM_TESTS).lexically_normal().wstring();
}

HANDLE inheritable(const fs::path &path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE handle = CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path.string());
    return handle;
}

// The variables of the run, set for it and put back afterwards.
struct environment_for_run {
    explicit environment_for_run(const std::vector<std::string> &settings)
    {
        for (const std::string &setting : settings) {
            std::size_t equals = setting.find('=');
            std::wstring name = wide(setting.substr(0, equals));
            std::wstring before(32768, L'\0');
            DWORD length = GetEnvironmentVariableW(name.c_str(), before.data(), static_cast<DWORD>(before.size()));
            saved.push_back({name, before.substr(0, length), length > 0});
            SetEnvironmentVariableW(name.c_str(), wide(setting.substr(equals + 1)).c_str());
        }
    }
    ~environment_for_run()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            SetEnvironmentVariableW(it->name.c_str(), it->was_set ? it->value.c_str() : nullptr);
    }
    struct saved_variable {
        std::wstring name, value;
        bool was_set;
    };
    std::vector<saved_variable> saved;
};

} // namespace

run_result run_brevimar(const fs::path &cwd, const std::vector<std::string> &arguments,
                        const run_options &options)
{
    if (!options.limits.empty() || options.no_new_threads || options.unprivileged || options.closed_output ||
        options.closed_input || options.terminal_output || options.joined_output ||
        !options.standard_input_later.empty() || options.non_blocking_output || options.io_uring_interrupted ||
        options.openat2_refused || options.without_proc)
        throw std::logic_error("resource limits, other users, closed streams, terminals, joined streams, "
                               "non-blocking pipes and io_uring are POSIX's here: the test should have been skipped");
    temp_tree capture;
    fs::path in_path = capture.root / "in", out_path = capture.root / "out", err_path = capture.root / "err";
    std::ofstream(in_path, std::ios::binary) << options.standard_input;
    if (!options.standard_output.empty())
        out_path = options.standard_output;

    std::wstring program = binary_path();
    std::wstring line = quoted_argument(program);
    for (const std::string &argument : arguments)
        line += L" " + quoted_argument(wide(argument));
    if (!options.command_line.empty())
        line += L" " + wide(options.command_line);

    HANDLE in = inheritable(options.standard_input_path.empty() ? in_path : fs::path(options.standard_input_path),
                            GENERIC_READ, OPEN_EXISTING);
    HANDLE err = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE out;
    if (options.closed_pipe) {
        // A pipe whose reading end is closed before the run writes to it.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE reading;
        if (!CreatePipe(&reading, &out, &inherit, 0))
            throw std::runtime_error("no pipe");
        CloseHandle(reading);
    } else {
        out = inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    }

    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION process{};
    environment_for_run environment(options.environment);
    BOOL made = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                               cwd.wstring().c_str(), &start, &process);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!made)
        throw std::runtime_error("CreateProcessW failed");
    if (options.one_processor)
        SetProcessAffinityMask(process.hProcess, 1);
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    run_result result;
    result.out = options.standard_output.empty() && !options.closed_pipe ? read_file(out_path) : "";
    result.err = read_file(err_path);
    result.status = static_cast<int>(status);
    return result;
}

std::string no_such_file()
{
    return host_error_text(ERROR_FILE_NOT_FOUND);
}

std::string not_a_directory()
{
    return host_error_text(ERROR_PATH_NOT_FOUND);
}

std::string broken_pipe()
{
    return host_error_text(ERROR_NO_DATA);
}

bool runs_here(only_on systems)
{
    return systems != only_on::posix;
}

bool names_ignore_case()
{
    return true;
}

std::string device_path()
{
    return "nul";
}

bool make_fifo(const fs::path &)
{
    return false;
}

bool make_read_failing_link(const fs::path &)
{
    return false;
}

bool make_endless_file_link(const fs::path &)
{
    return false;
}

const char *why_proc_cannot_be_hidden()
{
    return "Windows has no /proc";
}

// A name that the system takes for its null device, in any directory.
std::string make_blocking_entry(const fs::path &)
{
    return "nul.c";
}

int open_descriptor_count()
{
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return static_cast<int>(count);
}

test_pipe make_pipe()
{
    HANDLE reading, writing;
    if (!CreatePipe(&reading, &writing, nullptr, 0))
        throw std::runtime_error("CreatePipe failed");
    return {reinterpret_cast<std::intptr_t>(reading), reinterpret_cast<std::intptr_t>(writing)};
}

void write_to(std::intptr_t writing, const std::string &bytes)
{
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(writing), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) ||
        written != bytes.size())
        throw std::runtime_error("WriteFile failed");
}

void close_descriptor(std::intptr_t descriptor)
{
    CloseHandle(reinterpret_cast<HANDLE>(descriptor));
}

// A temporary file that the system deletes when it is closed.
std::intptr_t make_scratch_file()
{
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"brv", 0, name) == 0)
        throw std::runtime_error("no temporary file name");
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("the scratch file cannot be made");
    return reinterpret_cast<std::intptr_t>(file);
}

void fill_scratch_file(std::intptr_t file, const std::string &bytes)
{
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    DWORD written = 0;
    if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != 0 || !SetEndOfFile(handle) ||
        !WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != 0)
        throw std::runtime_error("the scratch file cannot be filled");
}

// A file opened for its attributes only: every read is refused.
std::intptr_t open_failing_reads(int &error)
{
    error = ERROR_ACCESS_DENIED;
    wchar_t self[MAX_PATH + 1];
    GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    return reinterpret_cast<std::intptr_t>(CreateFileW(self, FILE_READ_ATTRIBUTES,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                       nullptr, OPEN_EXISTING, 0, nullptr));
}
