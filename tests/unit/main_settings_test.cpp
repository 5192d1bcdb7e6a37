// Settings: the port text, the .env loader, the banner and the backup name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/backup.hpp"
#include "app/console.hpp"
#include "app/settings.hpp"

namespace fs = std::filesystem;
using namespace kelmora;

// One leading plus and any number of leading zeros are accepted, but no spaces or trailing text.
// The value must fit 16 bits, so 65535 parses and 65536 does not, and a digit string too long for
// any integer type is refused the same way. Zero counts as a valid port.
TEST(MainPort, TextRules) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"7000", 7000},
        {"+8080", 8080},
        {"08080", 8080},
        {"0", 0},
        {"65535", 65535},
        {"007000", 7000},
        {"", std::nullopt},
        {" 8080", std::nullopt},
        {"8080 ", std::nullopt},
        {"-1", std::nullopt},
        {"65536", std::nullopt},
        {"80a", std::nullopt},
        {"++80", std::nullopt},
        {"+", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << '"' << c.text << '"';
    // The second argument is optional and receives the cause on failure. Empty text, overflow and
    // a bad digit each have their own wording; the last sample holds the letter o, not a zero.
    std::string reason;
    parse_port("", &reason);
    EXPECT_EQ(reason, "cannot parse integer from empty string");
    parse_port("65536", &reason);
    EXPECT_EQ(reason, "number too large to fit in target type");
    parse_port("8o", &reason);
    EXPECT_EQ(reason, "invalid digit found in string");
}

// Gives each test a directory chain root/a/b of its own, named by process id so that parallel runs
// do not collide. The tests change the working directory, which belongs to the whole process, so
// it is saved first and put back afterwards.
class MainDotenv : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = fs::current_path();
        root_ = fs::temp_directory_path() / ("kelmora-dotenv-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "a" / "b");
    }
    void TearDown() override {
        // Leave the tree before deleting it, so that the process does not stand in a removed
        // directory.
        fs::current_path(old_);
        fs::remove_all(root_);
    }
    void write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    fs::path old_, root_;
};

TEST_F(MainDotenv, AssignmentRules) {
    ::setenv("KDT_PRESET", "from-env", 1);
    ::unsetenv("KDT_A");
    ::unsetenv("KDT_B");
    ::unsetenv("KDT_C");
    ::unsetenv("KDT_D");
    ::unsetenv("KDT_E");
    ::unsetenv("KDT_AFTER");
    // The leading bytes are a UTF-8 byte order mark, which must not spoil the first line. A
    // variable already set wins over the file, and that also settles duplicates: the first KDT_A
    // sets it, so the second is ignored. The malformed line ends the loading, yet the assignments
    // before it stay.
    write(root_ / ".env",
          "\xEF\xBB\xBF# comment\n"
          "KDT_A=plain\n"
          "\n"
          "KDT_A=second\n"
          "KDT_PRESET=from-file\n"
          "KDT_B=\"double quoted # not a comment\"\n"
          "KDT_C='single $quoted'\n"
          "KDT_D=\n"
          "export KDT_E=exported\n"
          "this line is malformed\n"
          "KDT_AFTER=never\n");
    fs::current_path(root_);
    load_dotenv();
    EXPECT_STREQ(std::getenv("KDT_A"), "plain");
    EXPECT_STREQ(std::getenv("KDT_PRESET"), "from-env");
    EXPECT_STREQ(std::getenv("KDT_B"), "double quoted # not a comment");
    EXPECT_STREQ(std::getenv("KDT_C"), "single $quoted");
    EXPECT_STREQ(std::getenv("KDT_D"), "");
    EXPECT_STREQ(std::getenv("KDT_E"), "exported");
    // Null rather than an empty string: the variable was never set, unlike KDT_D, which is set to
    // nothing.
    EXPECT_EQ(std::getenv("KDT_AFTER"), nullptr);
}

TEST_F(MainDotenv, NearestParentAndWorkingDirectoryFirst) {
    ::unsetenv("KDT_WHERE");
    write(root_ / ".env", "KDT_WHERE=root\n");
    // Neither b nor a has a .env yet, so the search has to climb two levels to the root.
    fs::current_path(root_ / "a" / "b");
    load_dotenv();
    EXPECT_STREQ(std::getenv("KDT_WHERE"), "root");

    ::unsetenv("KDT_WHERE");
    // Now a nearer file exists and hides the one in the root. The variable had to be unset first,
    // or the value from the first load would have won.
    write(root_ / "a" / ".env", "KDT_WHERE=a\n");
    load_dotenv();
    EXPECT_STREQ(std::getenv("KDT_WHERE"), "a");
}

TEST(MainBanner, ByteForByte) {
    // The port is shown as the text given, plus sign included, not as a parsed number.
    std::string b = banner_text("192.168.1.5", "+8080");
    std::string w(63, '=');
    std::string expected =
        w + "\n" + "|                  SELAMAT DATANG di KELMORA                  |\n" + w + "\n" +
        "| Kelmora adalah Sistem administrasi sekolah                  |\n" + w + "\n" + w + "\n" +
        "| Untuk menjalankan aplikasi ketik http://192.168.1.5:+8080\n" +
        "| pada address bar browser atau tekan Enter pada keyboard     |\n" + w + "\n" +
        "Tekan CTRL+C pada keyboard untuk menghentikan server dan      |\n" +
        "menjalankan backup otomatis                                   |\n" + w + "\n";
    EXPECT_EQ(b, expected);
    // Every line but the address line is 63 characters.
    std::size_t start = 0;
    while (start < b.size()) {
        auto end = b.find('\n', start);
        auto line = b.substr(start, end - start);
        if (line.find("http://") == std::string::npos) {
            EXPECT_EQ(line.size(), 63u) << line;
        }
        start = end + 1;
    }
}

TEST(MainLocalIp, IsDottedQuad) {
    std::string ip = get_local_ip();
    int parts = 0;
    // The bound includes ip.size() so that a trailing dot leaves an empty last part, on which stoi
    // throws. Without a trailing dot, j ends at the size and the next i lies past it, ending the
    // loop.
    for (std::size_t i = 0, j; i <= ip.size(); i = j + 1) {
        j = ip.find('.', i);
        if (j == std::string::npos) j = ip.size();
        int v = std::stoi(ip.substr(i, j - i));
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 255);
        ++parts;
    }
    EXPECT_EQ(parts, 4);
}

TEST(MainBackup, FileNameUsesLocalTime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 9 March 2026 07:05:03 UTC
    EXPECT_EQ(backup_file_name(1773039903), "backup_09-03-2026_07-05-03.db");
    ::setenv("TZ", "Asia/Jakarta", 1);  // UTC+7, no daylight saving
    ::tzset();
    // Same instant, seven hours later on the local clock: 07-05-03 becomes 14-05-03.
    EXPECT_EQ(backup_file_name(1773039903), "backup_09-03-2026_14-05-03.db");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(MainBackup, CopyCases) {
    fs::path dir = fs::temp_directory_path() / ("kelmora-copy-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Empty, one byte, then one below, at and above 8192, and a size that is no multiple of it, to
    // catch errors at block edges.
    for (std::size_t size : {0u, 1u, 8191u, 8192u, 8193u, 100000u}) {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + 7);
        // The temporary stream closes at the end of the statement, so the data is in the file
        // before the copy starts.
        std::ofstream(dir / "src.db", std::ios::binary) << data;
        // An existing destination is overwritten.
        std::ofstream(dir / "dst.db", std::ios::binary) << std::string(200000, 'x');
        // An empty result means success. The old destination is longer than any source here, so a
        // copy that did not truncate it would leave a tail of x.
        EXPECT_FALSE(copy_file_chunked((dir / "src.db").string(), (dir / "dst.db").string()));
        EXPECT_EQ(read(dir / "dst.db"), data) << size;
    }
    auto err = copy_file_chunked((dir / "missing.db").string(), (dir / "never.db").string());
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("No such file or directory"), std::string::npos);
    // A failed open of the source must leave no empty backup behind.
    EXPECT_FALSE(fs::exists(dir / "never.db"));
    fs::remove_all(dir);
}

// A backup is as private as the database it copies, whatever the umask, also when a file of
// its name was there already.
TEST(MainBackup, CopyGetsThePermissionBitsOfItsSource) {
    fs::path dir = fs::temp_directory_path() / ("kelmora-mode-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Case {
        mode_t source, umask;
        std::optional<mode_t> existing;  // a destination already there, with these bits
    };
    // The umask may not narrow the result: 0640 under 077 would be created as 0600, yet 0640 is
    // expected. Bits of an existing file do not survive either, whether looser (0644 to 0600) or
    // tighter (0600 to 0644).
    const Case cases[] = {
        {0600, 022, std::nullopt}, {0600, 022, 0644}, {0600, 0, 0666},
        {0640, 077, std::nullopt}, {0644, 027, 0600}, {0400, 022, std::nullopt},
    };
    // The umask is process-wide, so it is saved here and each case's value is in force only around
    // the copy.
    const mode_t saved = ::umask(0);
    for (const auto& c : cases) {
        // The trace prints decimal: 0600 under 022 reads "384 umask 18".
        SCOPED_TRACE(std::to_string(c.source) + " umask " + std::to_string(c.umask));
        // Removes the copy of the case before, so that nullopt really means no destination.
        fs::remove(dir / "dst.db");
        std::ofstream(dir / "src.db", std::ios::binary) << "data";
        ::chmod((dir / "src.db").c_str(), c.source);
        if (c.existing) {
            std::ofstream(dir / "dst.db", std::ios::binary) << "old";
            ::chmod((dir / "dst.db").c_str(), *c.existing);
        }
        ::umask(c.umask);
        const auto err = copy_file_chunked((dir / "src.db").string(), (dir / "dst.db").string());
        ::umask(0);
        // The message is evaluated only on failure, when err holds a value.
        EXPECT_FALSE(err) << *err;
        struct stat st {};
        ASSERT_EQ(::stat((dir / "dst.db").c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 07777, c.source);
        ::chmod((dir / "src.db").c_str(), 0600);
    }
    ::umask(saved);
    fs::remove_all(dir);
}
