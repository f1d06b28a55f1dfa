/*
 * Checks that every part an ELF file's headers point to lies inside the file, and returns the
 * first fault as text, or an empty string when there is none. ElfFileFault opens the file, makes
 * sure it is a regular one and passes its size and a reading function to ElfLayoutFault, which
 * does the checking. That goes from the identification bytes to the full header, then the program
 * headers and their segments, then the section table and its sections. Each range is compared with
 * the size before it is read.
 */
#include <blockpage_host/elf_layout.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace blockpage::host {

namespace {

// The ELF class this program's loader maps.
#if UINTPTR_MAX > 0xFFFFFFFFu
using Ehdr = Elf64_Ehdr;
using Phdr = Elf64_Phdr;
using Shdr = Elf64_Shdr;
constexpr unsigned char kClass = ELFCLASS64;
constexpr const char* kClassName = "64-bit";
#else
using Ehdr = Elf32_Ehdr;
using Phdr = Elf32_Phdr;
using Shdr = Elf32_Shdr;
constexpr unsigned char kClass = ELFCLASS32;
constexpr const char* kClassName = "32-bit";
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kData = ELFDATA2LSB;
constexpr const char* kDataName = "little-endian";
#else
constexpr unsigned char kData = ELFDATA2MSB;
constexpr const char* kDataName = "big-endian";
#endif

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Whether count entries of entry bytes at offset end within size, without overflow.
bool Within(std::uint64_t offset, std::uint64_t count, std::uint64_t entry, std::uint64_t size) {
    if (offset > size) return false;
    // Dividing avoids a product that could wrap. With size 100, offset 40 and entries of 32 bytes,
    // 60 / 32 allows 1 entry, so a count of 2 is refused. An offset equal to size passes only when
    // no bytes are wanted.
    if (entry != 0 && count > (size - offset) / entry) return false;
    return count * entry <= size - offset;
}

std::string PastTheEnd(const std::string& what, std::uint64_t offset, std::uint64_t bytes, std::uint64_t size) {
    return what + " (" + std::to_string(bytes) + " bytes at offset " + Hex(offset) +
           ") reaches past the end of the file (" + std::to_string(size) + " bytes): truncated or corrupted";
}

std::string SegmentName(std::size_t index, std::uint32_t type) {
    const char* name = type == PT_LOAD      ? "LOAD"
                       : type == PT_DYNAMIC ? "DYNAMIC"
                       : type == PT_INTERP  ? "INTERP"
                       : type == PT_NOTE    ? "NOTE"
                                            : nullptr;
    return "segment " + std::to_string(index) + (name ? std::string(" (") + name + ")" : std::string());
}

} // namespace

std::string ElfLayoutFault(std::uint64_t size, const ReadAt& read) {
    Ehdr header{};
    // The identification bytes are read alone first, because class and byte order decide whether
    // the rest of the header can be read as Ehdr at all.
    if (size < EI_NIDENT || !read(0, header.e_ident, EI_NIDENT) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kData)
        return std::string("not a ") + kClassName + " " + kDataName + " ELF file";
    if (size < sizeof header || !read(0, &header, sizeof header))
        return "shorter than its ELF header (" + std::to_string(size) + " bytes): truncated";

    // With more than 0xFFFE segments or sections, the first section header holds the counts.
    std::uint64_t segments = header.e_phnum;
    std::uint64_t sections = header.e_shnum;
    if (header.e_shoff != 0) {
        // The entry size must match before the first section header is interpreted below.
        if (header.e_shentsize != sizeof(Shdr))
            return "its section headers are " + std::to_string(header.e_shentsize) + " bytes each, not " +
                   std::to_string(sizeof(Shdr)) + ": corrupted";
        // A 16-bit field cannot hold a large count: e_phnum is then 0xFFFF and sh_info has the
        // real number, say 70000, while e_shnum is 0 and sh_size has the number of sections.
        if (segments == PN_XNUM || sections == 0) {
            Shdr first{};
            if (!Within(header.e_shoff, 1, sizeof first, size) || !read(header.e_shoff, &first, sizeof first))
                return PastTheEnd("the section table", header.e_shoff, sizeof first, size);
            if (sections == 0) sections = first.sh_size;
            if (segments == PN_XNUM) segments = first.sh_info;
        }
    }

    // The segments are what the loader maps, so they are named first.
    if (segments == 0) return "no program headers: not a loadable ELF file";
    if (header.e_phentsize != sizeof(Phdr))
        return "its program headers are " + std::to_string(header.e_phentsize) + " bytes each, not " +
               std::to_string(sizeof(Phdr)) + ": corrupted";
    // This check must precede the vector, as it bounds the allocation by the file's size: in a
    // 64-bit file of 1000 bytes with headers at offset 64, 936 / 56 allows at most 16 entries.
    if (!Within(header.e_phoff, segments, sizeof(Phdr), size))
        return PastTheEnd("the program headers", header.e_phoff, segments * sizeof(Phdr), size);
    std::vector<Phdr> programHeaders(static_cast<std::size_t>(segments));
    if (!read(header.e_phoff, programHeaders.data(), programHeaders.size() * sizeof(Phdr)))
        return "its program headers cannot be read";
    for (std::size_t i = 0; i < programHeaders.size(); ++i) {
        const Phdr& segment = programHeaders[i];
        // Only p_filesz counts. A larger p_memsz is normal, since the loader fills the remainder
        // with zeros.
        if (!Within(segment.p_offset, 1, segment.p_filesz, size))
            return PastTheEnd(SegmentName(i, segment.p_type), segment.p_offset, segment.p_filesz, size);
    }

    // Loading does not need a section table, so a file without one passes here.
    if (header.e_shoff == 0) return {};
    if (!Within(header.e_shoff, sections, sizeof(Shdr), size))
        return PastTheEnd("the section table of " + std::to_string(sections) + " entries", header.e_shoff,
                          sections * sizeof(Shdr), size);
    std::vector<Shdr> sectionTable(static_cast<std::size_t>(sections));
    if (!read(header.e_shoff, sectionTable.data(), sectionTable.size() * sizeof(Shdr)))
        return "its section table cannot be read";
    for (std::size_t i = 0; i < sectionTable.size(); ++i) {
        const Shdr& section = sectionTable[i];
        // A SHT_NOBITS section such as .bss has a size but takes no bytes in the file, so its
        // range is not checked.
        if (section.sh_type != SHT_NOBITS && !Within(section.sh_offset, 1, section.sh_size, size))
            return PastTheEnd("section " + std::to_string(i), section.sh_offset, section.sh_size, size);
    }
    return {};
}

std::string ElfFileFault(const std::filesystem::path& path) {
    int fd;
    do {
        // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a
        // terminal from becoming the controlling one; both are turned away after fstat.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
    // Closes the descriptor on every return from here on.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    // The type and size come from the open descriptor, not from the path, so they belong to the
    // same file that is read afterwards.
    if (::fstat(fd, &status) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    const auto read = [fd](std::uint64_t offset, void* out, std::size_t n) {
        auto* to = static_cast<char*>(out);
        while (n > 0) {
            // pread may deliver fewer bytes than asked for, so the loop continues at the advanced
            // offset. A result of 0 is the end of the file, reached early if it shrank after
            // fstat, and counts as a failed read.
            const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            to += got;
            offset += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    };
    return ElfLayoutFault(static_cast<std::uint64_t>(status.st_size), read);
}

} // namespace blockpage::host
