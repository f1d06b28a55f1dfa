// The ELF check before dlopen, on truncated and corrupted copies of the built module: each is named by what reaches
// past the end, and the loader refuses it with that line instead of faulting while it maps the file.
#include <blockpage_host/elf_layout.h>
#include <blockpage_host/module_loader.h>
#include <blockpage_host/text.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace blockpage::host {
namespace {

using Image = std::string;

// An unset path gives an empty image, which the test below takes as the signal to skip.
Image BuiltModule() {
    const auto path = ModulePathFromEnvironment();
    if (!path) return {};
    std::ifstream file(*path, std::ios::binary);
    return Image(std::istreambuf_iterator<char>(file), {});
}

// Copies the bytes out, since the offset need not be aligned for T and reading through a cast
// pointer would break the aliasing rules. There is no bounds check: offset + sizeof(T) must lie
// within the image.
template <class T> T Get(const Image& image, std::uint64_t offset) {
    T value{};
    std::memcpy(&value, image.data() + offset, sizeof value);
    return value;
}

// Overwrites in place and leaves the image's size as it is; the range must exist, as for Get.
template <class T> void Put(Image& image, std::uint64_t offset, const T& value) {
    std::memcpy(image.data() + offset, &value, sizeof value);
}

Elf64_Ehdr Header(const Image& image) {
    return Get<Elf64_Ehdr>(image, 0);
}

// The offset of the program header of the first segment of a type.
std::uint64_t SegmentAt(const Image& image, std::uint32_t type) {
    const Elf64_Ehdr header = Header(image);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        const std::uint64_t at = header.e_phoff + i * sizeof(Elf64_Phdr);
        // This locates the table entry, not the segment's bytes, so callers add the offset of the
        // field they want to spoil.
        if (Get<Elf64_Phdr>(image, at).p_type == type) return at;
    }
    ADD_FAILURE() << "the module has no segment of type " << type;
    // ADD_FAILURE does not stop the test, so the caller still gets an offset for its reads and
    // writes.
    return header.e_phoff;
}

std::uint64_t LastSectionWithBytes(const Image& image) {
    const Elf64_Ehdr header = Header(image);
    // Counts down to index 1 and leaves out entry 0, which ELF reserves: with e_shnum 5 it tries
    // 4, 3, 2, 1.
    for (unsigned i = header.e_shnum; i-- > 1;) {
        const std::uint64_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
        // SHT_NOBITS sections such as .bss take no bytes in the file, so cutting or moving one
        // would not reach past its end.
        if (Get<Elf64_Shdr>(image, at).sh_type != SHT_NOBITS) return at;
    }
    ADD_FAILURE() << "the module has no section with file bytes";
    return header.e_shoff;
}

std::string FaultOf(const Image& image) {
    return ElfLayoutFault(image.size(), [&](std::uint64_t offset, void* out, std::size_t n) {
        // Subtracting avoids overflow. With offset 2^64 - 9 and n = 56, offset + n would wrap to
        // 47 and look valid; here the first comparison already refuses it.
        if (offset > image.size() || n > image.size() - offset) return false;
        std::memcpy(out, image.data() + offset, n);
        return true;
    });
}

struct Case {
    const char* name;
    std::function<void(Image&)> spoil;
    const char* fault; // a part of the line that names it
};

TEST(ElfLayout, TruncatedAndCorruptedModulesAreNamedAndNeverMapped) {
    const Image module = BuiltModule();
    if (module.empty()) GTEST_SKIP() << "BLOCKPAGE_MODULE is not set (the build has no module yet)";
    // The intact module has to pass first, or a fault found later could not be put down to the
    // spoiling.
    ASSERT_EQ(FaultOf(module), "");
    // Adding more than 8 bytes to this wraps past 2^64 to a small number, so a check on the plain
    // sum would let such an offset through.
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max() - 8;
    const std::vector<Case> cases = {
        {"truncated at 100,000 bytes", [](Image& image) { image.resize(100000); }, "segment "},
        {"truncated within the section table", [](Image& image) { image.pop_back(); }, "the section table of "},
        {"truncated within the last section's bytes",
         [](Image& image) {
             const auto section = Get<Elf64_Shdr>(image, LastSectionWithBytes(image));
             // One byte short: a last section at offset 1000 with 200 bytes leaves an image of
             // 1199.
             image.resize(section.sh_offset + section.sh_size - 1);
         },
         "reaches past the end of the file"},
        {"truncated within the ELF header", [](Image& image) { image.resize(40); }, "shorter than its ELF header"},
        {"only the magic", [](Image& image) { image.resize(4); }, "not an ELF file"},
        {"not ELF", [](Image& image) { image[1] = 'X'; }, "not an ELF file"},
        {"another class", [](Image& image) { image[EI_CLASS] = ELFCLASS32; }, "not a 64-bit little-endian ELF file"},
        {"program headers past the end",
         [](Image& image) { Put(image, offsetof(Elf64_Ehdr, e_phoff), Elf64_Off{image.size() - 8}); },
         "the program headers ("},
        {"program header offset overflowing",
         [](Image& image) { Put(image, offsetof(Elf64_Ehdr, e_phoff), Elf64_Off{kHuge}); }, "the program headers ("},
        {"program header size wrong",
         [](Image& image) { Put(image, offsetof(Elf64_Ehdr, e_phentsize), Elf64_Half{sizeof(Elf64_Phdr) + 8}); },
         "program headers are 64 bytes each, not 56"},
        {"no program headers", [](Image& image) { Put(image, offsetof(Elf64_Ehdr, e_phnum), Elf64_Half{0}); },
         "no program headers"},
        {"a LOAD segment longer than the file",
         [](Image& image) {
             const std::uint64_t at = SegmentAt(image, PT_LOAD) + offsetof(Elf64_Phdr, p_filesz);
             // One more than the whole file, so it is too long whatever the segment's offset is.
             Put(image, at, Elf64_Xword{image.size() + 1});
         },
         "(LOAD)"},
        {"the DYNAMIC segment moved past the end",
         [](Image& image) {
             const std::uint64_t at = SegmentAt(image, PT_DYNAMIC) + offsetof(Elf64_Phdr, p_offset);
             // The segment keeps its length but now starts exactly at the end, so its first byte
             // is already outside.
             Put(image, at, Elf64_Off{image.size()});
         },
         "(DYNAMIC)"},
        {"a segment whose end overflows",
         [](Image& image) {
             const std::uint64_t at = SegmentAt(image, PT_LOAD) + offsetof(Elf64_Phdr, p_offset);
             Put(image, at, Elf64_Off{kHuge});
         },
         "(LOAD)"},
        {"section table past the end",
         [](Image& image) { Put(image, offsetof(Elf64_Ehdr, e_shoff), Elf64_Off{image.size()}); },
         "the section table of "},
        {"section count kept in a first entry past the end",
         [](Image& image) {
             // In ELF, a section count of 0 beside a section table means that the real count is in
             // sh_size of the first entry. With the table 8 bytes before the end, that 64-byte
             // entry cannot be read.
             Put(image, offsetof(Elf64_Ehdr, e_shoff), Elf64_Off{image.size() - 8});
             Put(image, offsetof(Elf64_Ehdr, e_shnum), Elf64_Half{0});
         },
         "the section table ("},
        {"section count past the end",
         [](Image& image) { Put(image, offsetof(Elf64_Ehdr, e_shnum), Elf64_Half{0xFFFF}); },
         "the section table of 65535 entries"},
        {"section header size wrong",
         [](Image& image) { Put(image, offsetof(Elf64_Ehdr, e_shentsize), Elf64_Half{16}); },
         "section headers are 16 bytes each, not 64"},
        {"a section past the end",
         [](Image& image) {
             Put(image, LastSectionWithBytes(image) + offsetof(Elf64_Shdr, sh_offset), Elf64_Off{image.size()});
         },
         "reaches past the end of the file"},
    };
    const test::TempTree tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy each time, so that the faults do not add up.
        Image image = module;
        c.spoil(image);
        const std::string fault = FaultOf(image);
        EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
        EXPECT_EQ(fault.find('\n'), std::string::npos) << fault;

        // The same from the file, through the loader: refused with the path and the fault, nothing mapped.
        tree.Write("spoilt.so", image);
        ModuleLoader loader;
        EXPECT_FALSE(loader.Open(tree.Root() / "spoilt.so"));
        EXPECT_FALSE(loader.IsOpen());
        // The loader's message is tied to the fault found in memory, so both ways of checking must
        // agree word for word.
        EXPECT_EQ(loader.Error(), PathToUtf8(tree.Root() / "spoilt.so") + ": " + fault);
    }
}

TEST(ElfLayout, AFileThatCannotBeReadSaysSo) {
    const test::TempTree tree;
    tree.MakeFolder("folder.so");
    EXPECT_EQ(ElfFileFault(tree.Root() / "folder.so"), "not a regular file");
    EXPECT_EQ(ElfFileFault(tree.Root() / "absent.so"), "cannot be opened: No such file or directory");
    // An empty file can be opened and fails at the magic, so it shares the message of the cases
    // with missing or spoilt magic bytes.
    tree.Write("empty.so", "");
    EXPECT_EQ(ElfFileFault(tree.Root() / "empty.so"), "not an ELF file");
}

} // namespace
} // namespace blockpage::host
