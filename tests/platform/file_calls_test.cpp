// The file calls of the Windows layer: Windows' error numbers for the same situations, paths in UTF-16 with
// backslashes, short reads at the end of a file, sizes and handles.
#include <oru_platform/win32.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each byte becomes one UTF-16 unit, which is right for ASCII only: a character of two bytes in
// UTF-8 would turn into two wrong units. Names beyond ASCII are therefore written as u"" literals
// in the tests.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Each test works in a temporary folder of its own. Files are mostly prepared with the standard
// library and POSIX calls and then opened through the Windows calls, so the layer is checked
// against what is really on the disk.
class FileCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a string it may write to, and the
        // folder's real name is known only after the call.
        std::string pattern = (fs::temp_directory_path() / "oru-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The permission test leaves this folder without any rights, and remove_all could not list
        // it for a user other than root. In the other tests the folder does not exist and the
        // error is ignored.
        fs::permissions(root_ / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    fs::path Write(const std::string& name, const std::string& content) {
        fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // The caller owns the handle and has to close it. The defaults open an existing file for
    // reading.
    static HANDLE Open(const std::u16string& path, DWORD access = GENERIC_READ, DWORD disposition = OPEN_EXISTING) {
        return CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // The root is joined with a forward slash while the relative part may hold backslashes, so one
    // path can mix both. An empty relative part gives the root with a slash at its end, ready for
    // a name to be appended.
    std::u16string Path(const std::string& relative) const { return Wide(root_.string() + "/" + relative); }

    fs::path root_;
};

struct OpenErrorCase {
    const char* what;
    const char* path; // relative to the test folder; "\\" separators allowed
    DWORD access;
    DWORD disposition;
    DWORD error;
};

TEST_F(FileCallsTest, FailedOpensGiveTheWindowsErrorNumbers) {
    Write("file.txt", "x");
    fs::create_directory(root_ / "folder");
    // The two links point at each other, so resolving either one never reaches a file. A link may
    // be made before its target exists.
    fs::create_symlink(root_ / "loop-b", root_ / "loop-a");
    fs::create_symlink(root_ / "loop-a", root_ / "loop-b");
    // 300 characters are more than the 255 bytes that common Linux file systems allow for one
    // name.
    const std::string longName(300, 'n');
    // Nobody holds the other end of this FIFO, so an ordinary blocking open for reading or writing
    // would wait forever and hang the test.
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink(root_ / "fifo", root_ / "fifo-link");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The structure starts as zeros and the path is copied without a terminator. The strict size
    // check above the copy leaves at least one zero byte to end it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (root_ / "socket").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // Binding is enough to put the socket's file in the folder; nothing needs to listen or
    // connect.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // The position of the missing part decides between two numbers: "folder\missing.txt" lacks
    // only its last part and gives ERROR_FILE_NOT_FOUND, while "no-folder\file.txt" lacks a folder
    // on the way and gives ERROR_PATH_NOT_FOUND. The valid dispositions run from 1 to 5, so 0 and
    // 6 lie just outside.
    const OpenErrorCase cases[] = {
        {"missing file", "missing.txt", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing file in a folder", "folder\\missing.txt", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing folder", "no-folder\\file.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"missing folders", "no\\such\\folder\\file.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"create in a missing folder", "no-folder\\new.txt", GENERIC_WRITE, CREATE_NEW, ERROR_PATH_NOT_FOUND},
        {"a file used as a folder", "file.txt\\inner.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"a folder opened to read", "folder", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"a folder opened to write", "folder", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"a folder opened always", "folder", GENERIC_READ, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        {"a name too long", longName.c_str(), GENERIC_READ, OPEN_EXISTING, ERROR_FILENAME_EXCED_RANGE},
        {"a loop of links", "loop-a", GENERIC_READ, OPEN_EXISTING, ERROR_CANT_RESOLVE_FILENAME},
        {"create new over a file", "file.txt", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {"truncate without write access", "file.txt", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
        {"unknown disposition", "file.txt", GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
        {"unknown disposition 6", "file.txt", GENERIC_READ, 6, ERROR_INVALID_PARAMETER},
        // What is not a regular file is refused at once, a FIFO without a writer or reader included.
        {"a FIFO opened to read", "fifo", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"a FIFO opened to write", "fifo", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"a FIFO opened always", "fifo", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        {"a link to a FIFO", "fifo-link", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"a character device", "/dev/null", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"an endless device", "/dev/zero", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"a socket", "socket", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
    };
    for (const OpenErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Neighbouring cases often expect the same number, so one left over from the case before
        // could hide an open that sets none.
        SetLastError(0);
        // The devices are given by absolute paths; everything else lies under the test folder.
        const std::u16string path = c.path[0] == '/' ? Wide(c.path) : Path(c.path);
        EXPECT_EQ(Open(path, c.access, c.disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    ::close(listener);
}

TEST_F(FileCallsTest, BadNamesAreRefused) {
    SetLastError(0);
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Open(u""), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // With the bad unit dropped, the first two names below would be just "a". Because that file
    // exists, a conversion that skips bad units would open it and be noticed.
    Write("a", "x");
    // A high surrogate needs a low one right after it, and a low one needs a high one before it.
    // These names have a high one at the end, a low one at the start, and a pair in the wrong
    // order, none of which has a UTF-8 form.
    const char16_t loneHigh[] = {u'a', 0xD800, 0};
    const char16_t loneLow[] = {0xDC00, u'a', 0};
    const char16_t swapped[] = {0xDC00, 0xD800, 0};
    for (const char16_t* name : {loneHigh, loneLow, swapped}) {
        SetLastError(0);
        EXPECT_EQ(Open(Path("") + name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
}

// Root passes every permission check, so the check is made by a child that gives its rights up.
TEST_F(FileCallsTest, PermissionDeniedGivesAccessDenied) {
    const fs::path secret = Write("secret.txt", "x");
    fs::permissions(secret, fs::perms::none);
    fs::create_directory(root_ / "locked");
    Write("locked/inner.txt", "x");
    fs::permissions(root_ / "locked", fs::perms::none);
    // mkdtemp gives the folder to its owner alone. Without this the child, under another user id,
    // would already be stopped at the root, and the rights of the two files would not be tested.
    fs::permissions(root_, fs::perms::all);

    // A failed expectation in the child would be recorded only in its own copy of the test
    // program, so the child counts failures and hands the number over as its exit status.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to go first, since after setuid the process no longer has the right to
        // change it. Status 77 means the rights could not be given up; the count of failures is at
        // most 2, so the two cannot be confused.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
        int failures = 0;
        for (const char* name : {"secret.txt", "locked\\inner.txt"}) {
            SetLastError(0);
            if (Open(Path(name)) != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) ++failures;
        }
        // Leaves without running destructors, exit handlers or the fixture's TearDown, which would
        // remove the folder the parent still uses.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot give up root rights here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "opens that did not fail with ERROR_ACCESS_DENIED";
}

TEST_F(FileCallsTest, BackslashesAndNonAsciiNamesReachTheFile) {
    fs::create_directories(root_ / "sub dir" / "ünïcødé");
    // U+00FC, U+00EF, U+00F8, U+00E9 and U+1F600 (a surrogate pair in UTF-16, four bytes in UTF-8).
    const std::string utf8Name = "ünïcødé/\xF0\x9F\x98\x80 файл.txt";
    Write("sub dir/" + utf8Name, "content");

    // The same name as above, now in UTF-16 with backslashes. U+1F600 is the pair D83D DE00 here
    // and the bytes F0 9F 98 80 on the disk, so the file is found only if the pair is joined
    // before it is encoded.
    const std::u16string wideName =
        Path("sub dir\\") + u"\u00FCn\u00EFc\u00F8d\u00E9\\\U0001F600 \u0444\u0430\u0439\u043B.txt";
    HANDLE file = Open(wideName);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    char buffer[16] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "content");
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FileCallsTest, ReadFileStopsShortAtTheEndAndThenReadsNothing) {
    Write("ten.bin", "0123456789");
    HANDLE file = Open(Path("ten.bin"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[8];
    // A value that none of the reads should give, so the checks show that the call itself wrote
    // the count.
    DWORD read = 99;
    ASSERT_TRUE(ReadFile(file, buffer, 8, &read, nullptr));
    EXPECT_EQ(read, 8u);
    ASSERT_TRUE(ReadFile(file, buffer, 8, &read, nullptr));
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    // The end of the file is a success with a count of 0, not an error, so a reading loop has to
    // stop on the count. Ten bytes in steps of eight give 8, 2 and 0.
    ASSERT_TRUE(ReadFile(file, buffer, 8, &read, nullptr));
    EXPECT_EQ(read, 0u);
    ASSERT_TRUE(ReadFile(file, buffer, 0, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FileCallsTest, ReadFileRefusesWhatWindowsRefuses) {
    Write("f", "abc");
    HANDLE file = Open(Path("f"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[4];
    DWORD read = 0;
    int overlapped = 0;
    // Without an overlapped structure the count is the only way to tell how much was read, so it
    // may not be left out. An overlapped pointer is refused even when the count is there.
    EXPECT_FALSE(ReadFile(file, buffer, 4, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReadFile(file, buffer, 4, &read, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(CloseHandle(file));

    // The handle itself is good and closes normally; it only lacks the right to read, hence access
    // denied and not an invalid handle.
    HANDLE writeOnly = Open(Path("f"), GENERIC_WRITE);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReadFile(writeOnly, buffer, 4, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(writeOnly));
}

TEST_F(FileCallsTest, GetFileSizeGivesBothHalves) {
    Write("empty", "");
    Write("five", "12345");
    for (const auto& [name, size] : {std::pair{"empty", 0u}, std::pair{"five", 5u}}) {
        HANDLE file = Open(Path(name));
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // Starts nonzero to show that the high half is written even when it is 0. The second call
        // passes null for it, which is allowed.
        DWORD high = 77;
        EXPECT_EQ(GetFileSize(file, &high), size);
        EXPECT_EQ(high, 0u);
        EXPECT_EQ(GetFileSize(file, nullptr), size);
        EXPECT_TRUE(CloseHandle(file));
    }

    // A sparse file of 4 GiB + 3 bytes: the low part is 3, the high part 1.
    HANDLE big = Open(Path("big"), GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(big, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(big));
    // truncate also lengthens a file, and the added part normally takes up no disk space. The LL
    // matters, because shifting a 32-bit int by 32 is undefined. The size is 1 * 4294967296 + 3,
    // which gives the two halves checked below.
    if (truncate((root_ / "big").c_str(), (1LL << 32) + 3) != 0) GTEST_SKIP() << "no sparse file of 4 GiB here";
    big = Open(Path("big"));
    ASSERT_NE(big, INVALID_HANDLE_VALUE);
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(big, &high), 3u);
    EXPECT_EQ(high, 1u);
    EXPECT_TRUE(CloseHandle(big));
}

// For the two "always" dispositions a successful open still sets the last error:
// ERROR_ALREADY_EXISTS if the file was there, ERROR_SUCCESS if it was made. It has to be read
// before another call can change it.
TEST_F(FileCallsTest, DispositionsCreateTruncateAndReportExistingFiles) {
    const std::u16string path = Path("made.txt");
    HANDLE file = Open(path, GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(CloseHandle(file));
    std::ofstream(root_ / "made.txt") << "old content";

    file = Open(path, GENERIC_READ, OPEN_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // OPEN_ALWAYS keeps the content: "old content" is 11 bytes. CREATE_ALWAYS below empties the
    // same file.
    EXPECT_EQ(GetFileSize(file, nullptr), 11u);
    EXPECT_TRUE(CloseHandle(file));

    file = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(file, nullptr), 0u);
    EXPECT_TRUE(CloseHandle(file));

    // The file is empty after CREATE_ALWAYS, so it is filled again; otherwise the size of 0 below
    // would say nothing about truncation.
    std::ofstream(root_ / "made.txt") << "again";
    file = Open(path, GENERIC_READ | GENERIC_WRITE, TRUNCATE_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 0u);
    EXPECT_TRUE(CloseHandle(file));

    file = Open(Path("fresh.txt"), GENERIC_WRITE, OPEN_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(fs::exists(root_ / "fresh.txt"));
}

TEST_F(FileCallsTest, StaleAndMadeUpHandlesAreInvalid) {
    Write("f", "abc");
    HANDLE file = Open(Path("f"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(file));

    int notAHandle = 0;
    // A handle already closed, the value of a failed open, null, and the address of an ordinary
    // variable. Each call has to refuse all four with an error.
    for (HANDLE handle : {file, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), static_cast<HANDLE>(&notAHandle)}) {
        char buffer[4];
        DWORD read = 5;
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(ReadFile(handle, buffer, 4, &read, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        // A failed read sets the count to 0, so the 5 is gone, whereas a failed GetFileSize leaves
        // the caller's high half at 9.
        EXPECT_EQ(read, 0u);
        SetLastError(0);
        DWORD high = 9;
        EXPECT_EQ(GetFileSize(handle, &high), INVALID_FILE_SIZE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(high, 9u);
    }
}

// GetFinalPathNameByHandleW: the path the handle's file has with every link resolved, folders opened only with
// FILE_FLAG_BACKUP_SEMANTICS, and a link swapped since the open is no answer for the file open.
TEST_F(FileCallsTest, FinalPathsResolveLinksAndTellASwappedLink) {
    Write("real.txt", "abc");
    fs::create_directory(root_ / "folder");
    fs::create_symlink("real.txt", root_ / "link.txt");
    fs::create_directory_symlink("folder", root_ / "folder-link");
    // The temporary folder may itself be reached through a link, so the expected paths are
    // resolved as well.
    const std::u16string real = Wide(fs::canonical(root_ / "real.txt").string());
    const std::u16string folder = Wide(fs::canonical(root_ / "folder").string());

    // The call returns 0 on failure, the length without the terminator when the path fits, and the
    // needed size when it does not. Both cases without a usable path become an empty string here.
    const auto finalPath = [](HANDLE handle) {
        char16_t buffer[4096];
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer, 4096, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        return length == 0 || length >= 4096 ? std::u16string() : std::u16string(buffer, length);
    };
    HANDLE file = Open(Path("link.txt"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(finalPath(file), real);
    char16_t small[4];
    // Four units are too few, so the answer is the size to provide, which counts the terminator as
    // well.
    EXPECT_EQ(GetFinalPathNameByHandleW(file, small, 4, 0), real.size() + 1);
    // The link now leads elsewhere: the handle's file is not there.
    Write("other.txt", "def");
    fs::remove(root_ / "link.txt");
    // The open handle still belongs to real.txt, but the name it was opened by now leads to
    // other.txt. Giving that path would name the wrong file, so the call has to fail.
    fs::create_symlink("other.txt", root_ / "link.txt");
    SetLastError(0);
    EXPECT_EQ(finalPath(file), u"");
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(CloseHandle(file));

    EXPECT_EQ(Open(Path("folder-link")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The flag is what lets a folder be opened at all, here through a link. Access 0 asks for
    // neither reading nor writing, which is enough to ask for the path.
    HANDLE dir = CreateFileW(Path("folder-link").c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(dir, INVALID_HANDLE_VALUE);
    EXPECT_EQ(finalPath(dir), folder);
    EXPECT_TRUE(CloseHandle(dir));
}

} // namespace
