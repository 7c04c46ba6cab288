// Runs the built brevimar.exe on Windows: a process made by CreateProcessW
// with its standard handles on files, its command line quoted so that the
// C runtime's rules give back each argument as written.
#include "harness.h"

#include <fstream>
#include <iterator>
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
    DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0 || length == self.size())
        harness_call_failed("GetModuleFileNameW of the tests' own program");
    self.resize(length);
    return (fs::path(self).parent_path() / BREVIMAR_BINARY_FROM_TESTS).lexically_normal().wstring();
}

HANDLE inheritable(const fs::path &path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE handle = CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        harness_call_failed("CreateFileW of " + path.string() + " for the run's standard stream");
    return handle;
}

// A handle that is closed when it goes out of scope.
struct owned_handle {
    HANDLE handle = nullptr;
    owned_handle() = default;
    explicit owned_handle(HANDLE h) : handle(h) {}
    owned_handle(const owned_handle &) = delete;
    owned_handle &operator=(const owned_handle &) = delete;
    ~owned_handle() { close(); }
    void close()
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = nullptr;
    }
};

// The whole content of the file at PATH that the run wrote.
std::string read_output(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        harness_call_failed("opening " + path.string() + " to read what the run wrote");
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        harness_call_failed("reading " + path.string());
    return text;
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
            if (!SetEnvironmentVariableW(name.c_str(), wide(setting.substr(equals + 1)).c_str()))
                harness_call_failed("SetEnvironmentVariableW of " + setting);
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

void harness_call_failed(const std::string &call)
{
    DWORD error = GetLastError();
    harness_failed(call, static_cast<long>(error), host_error_text(static_cast<int>(error)));
}

long this_process()
{
    return static_cast<long>(GetCurrentProcessId());
}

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
    {
        std::ofstream input(in_path, std::ios::binary);
        input << options.standard_input;
        input.close();
        if (!input)
            harness_call_failed("writing the run's standard input to " + in_path.string());
    }
    if (!options.standard_output.empty())
        out_path = options.standard_output;

    std::wstring program = binary_path();
    std::wstring line = quoted_argument(program);
    for (const std::string &argument : arguments)
        line += L" " + quoted_argument(wide(argument));
    if (!options.command_line.empty())
        line += L" " + wide(options.command_line);

    owned_handle in(inheritable(options.standard_input_path.empty() ? in_path : fs::path(options.standard_input_path),
                                GENERIC_READ, OPEN_EXISTING));
    owned_handle err(inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS));
    owned_handle out;
    if (options.closed_pipe) {
        // A pipe whose reading end is closed before the run writes to it.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE reading;
        if (!CreatePipe(&reading, &out.handle, &inherit, 0))
            harness_call_failed("CreatePipe for the run's standard output");
        CloseHandle(reading);
    } else {
        out.handle = inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    }

    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in.handle;
    start.hStdOutput = out.handle;
    start.hStdError = err.handle;
    PROCESS_INFORMATION process{};
    {
        environment_for_run environment(options.environment);
        // Under wine a new process can end while wine starts it, before
        // anything of the program has run: wine maps a page that every
        // Windows process has at a fixed address (the shared user data, at
        // 0x7ffe0000), and Linux may have put the heap of wine's loader
        // there, at random in the gigabyte above the loader, where Debian's
        // wine has no preloader to keep the page free. About one start in
        // two thousand fails so, with ERROR_INTERNAL_ERROR (and "failed to
        // map the shared user data" among wine's errors);
        // cmake/run-under-wine.sh avoids it where the system lets it place
        // processes without randomisation. That start, and only that, is
        // made again, twice at most: the program had not begun.
        constexpr int attempts = 3;
        for (int attempt = 1;; ++attempt) {
            if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                               cwd.wstring().c_str(), &start, &process))
                break;
            if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == attempts)
                harness_call_failed("CreateProcessW of " + fs::path(program).string() + " in " + cwd.string() +
                                    " (attempt " + std::to_string(attempt) + ")");
        }
    }
    owned_handle child(process.hProcess), thread(process.hThread);
    in.close();
    out.close();
    err.close();
    // A run that the harness cannot go on with is ended, not left suspended.
    auto abandon = [&](const std::string &call) {
        DWORD error = GetLastError();
        TerminateProcess(child.handle, 1);
        SetLastError(error);
        harness_call_failed(call);
    };
    if (options.one_processor && !SetProcessAffinityMask(child.handle, 1))
        abandon("SetProcessAffinityMask of the run");
    if (ResumeThread(thread.handle) == static_cast<DWORD>(-1))
        abandon("ResumeThread of the run");
    if (WaitForSingleObject(child.handle, INFINITE) != WAIT_OBJECT_0)
        abandon("WaitForSingleObject on the run");
    DWORD status = 0;
    if (!GetExitCodeProcess(child.handle, &status))
        harness_call_failed("GetExitCodeProcess of the run");

    run_result result;
    result.out = options.standard_output.empty() && !options.closed_pipe ? read_output(out_path) : "";
    result.err = read_output(err_path);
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
        harness_call_failed("CreatePipe for a test's pipe");
    return {reinterpret_cast<std::intptr_t>(reading), reinterpret_cast<std::intptr_t>(writing)};
}

void write_to(std::intptr_t writing, const std::string &bytes)
{
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(writing), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr))
        harness_call_failed("WriteFile to a test's pipe");
    if (written != bytes.size())
        harness_failed("WriteFile to a test's pipe", 0,
                       "wrote " + std::to_string(written) + " of " + std::to_string(bytes.size()) + " bytes");
}

void close_descriptor(std::intptr_t descriptor)
{
    CloseHandle(reinterpret_cast<HANDLE>(descriptor));
}

// A temporary file that the system deletes when it is closed.
std::intptr_t make_scratch_file()
{
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0)
        harness_call_failed("GetTempPathW for a scratch file");
    if (GetTempFileNameW(folder, L"brv", 0, name) == 0)
        harness_call_failed("GetTempFileNameW for a scratch file");
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        harness_call_failed("CreateFileW of the scratch file " + fs::path(name).string());
    return reinterpret_cast<std::intptr_t>(file);
}

void fill_scratch_file(std::intptr_t file, const std::string &bytes)
{
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != 0 || !SetEndOfFile(handle))
        harness_call_failed("emptying the scratch file");
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        harness_call_failed("WriteFile to the scratch file");
    if (written != bytes.size())
        harness_failed("WriteFile to the scratch file", 0,
                       "wrote " + std::to_string(written) + " of " + std::to_string(bytes.size()) + " bytes");
    if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != 0)
        harness_call_failed("SetFilePointer to the scratch file's start");
}

// A file opened for its attributes only: every read is refused.
std::intptr_t open_failing_reads(int &error)
{
    error = ERROR_ACCESS_DENIED;
    wchar_t self[MAX_PATH + 1];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH + 1) == 0)
        harness_call_failed("GetModuleFileNameW of the tests' own program");
    HANDLE file = CreateFileW(self, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        harness_call_failed("CreateFileW of the tests' own program for its attributes");
    return reinterpret_cast<std::intptr_t>(file);
}
