#pragma once
// The on-disk records of the formats we read and write, under the names of the Windows headers
// that define them. Fields lists each record's fields in file order; ByteReader and ByteWriter
// read and write through it, and the size assertion checks the list against the format's table.

#include <array>
#include <cstdint>

#include "formats/bytes.h"

namespace vardello {

#define VARDELLO_RECORD_SIZE(Record, size)          \
    static_assert(RecordSize<Record>() == (size)); \
    static_assert(Record::kSize == (size))

// ---- BMP -----------------------------------------------------------------------------------------

struct BITMAPFILEHEADER {
    std::uint16_t bfType;  // "BM"
    std::uint32_t bfSize;
    std::uint16_t bfReserved1;
    std::uint16_t bfReserved2;
    std::uint32_t bfOffBits;

    static constexpr std::size_t kSize = 14;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.bfType), f(r.bfSize), f(r.bfReserved1), f(r.bfReserved2), f(r.bfOffBits);
    }
};
VARDELLO_RECORD_SIZE(BITMAPFILEHEADER, 14);

inline constexpr std::uint16_t kBitmapFileType = 'B' | 'M' << 8;

struct BITMAPINFOHEADER {
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight;  // in an icon image, twice the image's: colour and mask
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;

    static constexpr std::size_t kSize = 40;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.biSize), f(r.biWidth), f(r.biHeight), f(r.biPlanes), f(r.biBitCount), f(r.biCompression),
            f(r.biSizeImage), f(r.biXPelsPerMeter), f(r.biYPelsPerMeter), f(r.biClrUsed), f(r.biClrImportant);
    }
};
VARDELLO_RECORD_SIZE(BITMAPINFOHEADER, 40);
static_assert(FieldOffset(&BITMAPINFOHEADER::biBitCount) == 14);

// One colour-table entry.
struct RGBQUAD {
    std::uint8_t rgbBlue;
    std::uint8_t rgbGreen;
    std::uint8_t rgbRed;
    std::uint8_t rgbReserved;

    static constexpr std::size_t kSize = 4;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.rgbBlue), f(r.rgbGreen), f(r.rgbRed), f(r.rgbReserved);
    }
};
VARDELLO_RECORD_SIZE(RGBQUAD, 4);

// ---- ICO, and the icon groups of executables -------------------------------------------------------

// Also GRPICONDIR: the same three fields head an executable's icon group.
struct ICONDIR {
    std::uint16_t idReserved;
    std::uint16_t idType;  // 1 for icons
    std::uint16_t idCount;

    static constexpr std::size_t kSize = 6;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.idReserved), f(r.idType), f(r.idCount);
    }
};
VARDELLO_RECORD_SIZE(ICONDIR, 6);

inline constexpr std::uint16_t kIconType = 1;

// ICONDIRENTRY in an icon file, GRPICONDIRENTRY in an executable's icon group: the same entry but
// for the last field, the image's offset in the file or the id of its RT_ICON resource.
template <bool InGroup>
struct IconDirEntry {
    std::uint8_t bWidth;  // 0 means 256
    std::uint8_t bHeight;
    std::uint8_t bColorCount;
    std::uint8_t bReserved;
    std::uint16_t wPlanes;
    std::uint16_t wBitCount;
    std::uint32_t dwBytesInRes;
    std::uint32_t dwImageOffset = 0;  // ICONDIRENTRY only
    std::uint16_t nId = 0;            // GRPICONDIRENTRY only

    static constexpr std::size_t kSize = InGroup ? 14 : 16;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.bWidth), f(r.bHeight), f(r.bColorCount), f(r.bReserved), f(r.wPlanes), f(r.wBitCount), f(r.dwBytesInRes);
        if constexpr (InGroup) f(r.nId);
        else f(r.dwImageOffset);
    }
};
using ICONDIRENTRY = IconDirEntry<false>;
using GRPICONDIRENTRY = IconDirEntry<true>;
VARDELLO_RECORD_SIZE(ICONDIRENTRY, 16);
static_assert(FieldOffset(&ICONDIRENTRY::dwImageOffset) == 12);
VARDELLO_RECORD_SIZE(GRPICONDIRENTRY, 14);
static_assert(FieldOffset(&GRPICONDIRENTRY::nId) == 12);

// ---- MZ ------------------------------------------------------------------------------------------

struct IMAGE_DOS_HEADER {
    std::uint16_t e_magic;  // "MZ"
    std::uint16_t e_cblp;
    std::uint16_t e_cp;
    std::uint16_t e_crlc;
    std::uint16_t e_cparhdr;
    std::uint16_t e_minalloc;
    std::uint16_t e_maxalloc;
    std::uint16_t e_ss;
    std::uint16_t e_sp;
    std::uint16_t e_csum;
    std::uint16_t e_ip;
    std::uint16_t e_cs;
    std::uint16_t e_lfarlc;
    std::uint16_t e_ovno;
    std::array<std::uint16_t, 4> e_res;
    std::uint16_t e_oemid;
    std::uint16_t e_oeminfo;
    std::array<std::uint16_t, 10> e_res2;
    std::uint32_t e_lfanew;  // the new (PE or NE) header's offset

    static constexpr std::size_t kSize = 64;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.e_magic), f(r.e_cblp), f(r.e_cp), f(r.e_crlc), f(r.e_cparhdr), f(r.e_minalloc), f(r.e_maxalloc),
            f(r.e_ss), f(r.e_sp), f(r.e_csum), f(r.e_ip), f(r.e_cs), f(r.e_lfarlc), f(r.e_ovno), f(r.e_res),
            f(r.e_oemid), f(r.e_oeminfo), f(r.e_res2), f(r.e_lfanew);
    }
};
VARDELLO_RECORD_SIZE(IMAGE_DOS_HEADER, 64);
static_assert(FieldOffset(&IMAGE_DOS_HEADER::e_lfanew) == 0x3C);

// Only "MZ": a "ZM" DOS program has no new header for us.
inline constexpr std::uint16_t kDosSignature = 'M' | 'Z' << 8;
inline constexpr std::uint16_t kPeSignature = 'P' | 'E' << 8;  // followed by two zero bytes
inline constexpr std::uint16_t kNeSignature = 'N' | 'E' << 8;

// ---- PE --------------------------------------------------------------------------------------------

// The COFF header after the "PE\0\0" signature.
struct IMAGE_FILE_HEADER {
    std::uint16_t Machine;
    std::uint16_t NumberOfSections;
    std::uint32_t TimeDateStamp;
    std::uint32_t PointerToSymbolTable;
    std::uint32_t NumberOfSymbols;
    std::uint16_t SizeOfOptionalHeader;
    std::uint16_t Characteristics;

    static constexpr std::size_t kSize = 20;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.Machine), f(r.NumberOfSections), f(r.TimeDateStamp), f(r.PointerToSymbolTable), f(r.NumberOfSymbols),
            f(r.SizeOfOptionalHeader), f(r.Characteristics);
    }
};
VARDELLO_RECORD_SIZE(IMAGE_FILE_HEADER, 20);

inline constexpr std::uint16_t kOptionalMagicPe32 = 0x10B;
inline constexpr std::uint16_t kOptionalMagicPe32Plus = 0x20B;

// The optional header up to its data directories, which follow it: of PE32 with 32-bit
// addresses, of PE32+ with 64-bit ones and without BaseOfData.
template <typename Address>
struct ImageOptionalHeader {
    std::uint16_t Magic;
    std::uint8_t MajorLinkerVersion;
    std::uint8_t MinorLinkerVersion;
    std::uint32_t SizeOfCode;
    std::uint32_t SizeOfInitializedData;
    std::uint32_t SizeOfUninitializedData;
    std::uint32_t AddressOfEntryPoint;
    std::uint32_t BaseOfCode;
    std::uint32_t BaseOfData;  // PE32 only
    Address ImageBase;
    std::uint32_t SectionAlignment;
    std::uint32_t FileAlignment;
    std::uint16_t MajorOperatingSystemVersion;
    std::uint16_t MinorOperatingSystemVersion;
    std::uint16_t MajorImageVersion;
    std::uint16_t MinorImageVersion;
    std::uint16_t MajorSubsystemVersion;
    std::uint16_t MinorSubsystemVersion;
    std::uint32_t Win32VersionValue;
    std::uint32_t SizeOfImage;
    std::uint32_t SizeOfHeaders;
    std::uint32_t CheckSum;
    std::uint16_t Subsystem;
    std::uint16_t DllCharacteristics;
    Address SizeOfStackReserve;
    Address SizeOfStackCommit;
    Address SizeOfHeapReserve;
    Address SizeOfHeapCommit;
    std::uint32_t LoaderFlags;
    std::uint32_t NumberOfRvaAndSizes;

    static constexpr bool kPe32 = sizeof(Address) == 4;
    static constexpr std::size_t kSize = kPe32 ? 96 : 112;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.Magic), f(r.MajorLinkerVersion), f(r.MinorLinkerVersion), f(r.SizeOfCode), f(r.SizeOfInitializedData),
            f(r.SizeOfUninitializedData), f(r.AddressOfEntryPoint), f(r.BaseOfCode);
        if constexpr (kPe32) f(r.BaseOfData);
        f(r.ImageBase), f(r.SectionAlignment), f(r.FileAlignment), f(r.MajorOperatingSystemVersion),
            f(r.MinorOperatingSystemVersion), f(r.MajorImageVersion), f(r.MinorImageVersion),
            f(r.MajorSubsystemVersion), f(r.MinorSubsystemVersion), f(r.Win32VersionValue), f(r.SizeOfImage),
            f(r.SizeOfHeaders), f(r.CheckSum), f(r.Subsystem), f(r.DllCharacteristics), f(r.SizeOfStackReserve),
            f(r.SizeOfStackCommit), f(r.SizeOfHeapReserve), f(r.SizeOfHeapCommit), f(r.LoaderFlags),
            f(r.NumberOfRvaAndSizes);
    }
};
using IMAGE_OPTIONAL_HEADER32 = ImageOptionalHeader<std::uint32_t>;
using IMAGE_OPTIONAL_HEADER64 = ImageOptionalHeader<std::uint64_t>;
VARDELLO_RECORD_SIZE(IMAGE_OPTIONAL_HEADER32, 96);
static_assert(FieldOffset(&IMAGE_OPTIONAL_HEADER32::SizeOfHeaders) == 60);
static_assert(FieldOffset(&IMAGE_OPTIONAL_HEADER32::NumberOfRvaAndSizes) == 92);
VARDELLO_RECORD_SIZE(IMAGE_OPTIONAL_HEADER64, 112);
static_assert(FieldOffset(&IMAGE_OPTIONAL_HEADER64::SizeOfHeaders) == 60);
static_assert(FieldOffset(&IMAGE_OPTIONAL_HEADER64::NumberOfRvaAndSizes) == 108);

struct IMAGE_DATA_DIRECTORY {
    std::uint32_t VirtualAddress;
    std::uint32_t Size;

    static constexpr std::size_t kSize = 8;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.VirtualAddress), f(r.Size);
    }
};
VARDELLO_RECORD_SIZE(IMAGE_DATA_DIRECTORY, 8);

inline constexpr std::uint32_t kResourceDirectoryIndex = 2;  // IMAGE_DIRECTORY_ENTRY_RESOURCE

struct IMAGE_SECTION_HEADER {
    std::array<std::uint8_t, 8> Name;
    std::uint32_t VirtualSize;  // Misc.VirtualSize
    std::uint32_t VirtualAddress;
    std::uint32_t SizeOfRawData;
    std::uint32_t PointerToRawData;
    std::uint32_t PointerToRelocations;
    std::uint32_t PointerToLinenumbers;
    std::uint16_t NumberOfRelocations;
    std::uint16_t NumberOfLinenumbers;
    std::uint32_t Characteristics;

    static constexpr std::size_t kSize = 40;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.Name), f(r.VirtualSize), f(r.VirtualAddress), f(r.SizeOfRawData), f(r.PointerToRawData),
            f(r.PointerToRelocations), f(r.PointerToLinenumbers), f(r.NumberOfRelocations), f(r.NumberOfLinenumbers),
            f(r.Characteristics);
    }
};
VARDELLO_RECORD_SIZE(IMAGE_SECTION_HEADER, 40);

// A resource directory; its entries follow it, the named ones first.
struct IMAGE_RESOURCE_DIRECTORY {
    std::uint32_t Characteristics;
    std::uint32_t TimeDateStamp;
    std::uint16_t MajorVersion;
    std::uint16_t MinorVersion;
    std::uint16_t NumberOfNamedEntries;
    std::uint16_t NumberOfIdEntries;

    static constexpr std::size_t kSize = 16;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.Characteristics), f(r.TimeDateStamp), f(r.MajorVersion), f(r.MinorVersion), f(r.NumberOfNamedEntries),
            f(r.NumberOfIdEntries);
    }
};
VARDELLO_RECORD_SIZE(IMAGE_RESOURCE_DIRECTORY, 16);

struct IMAGE_RESOURCE_DIRECTORY_ENTRY {
    std::uint32_t Name;          // an id, or with the high bit the offset of a name string
    std::uint32_t OffsetToData;  // with the high bit a subdirectory, else a data entry

    static constexpr std::size_t kSize = 8;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.Name), f(r.OffsetToData);
    }
};
VARDELLO_RECORD_SIZE(IMAGE_RESOURCE_DIRECTORY_ENTRY, 8);

inline constexpr std::uint32_t kResourceHighBit = 0x80000000u;  // named entry / subdirectory

struct IMAGE_RESOURCE_DATA_ENTRY {
    std::uint32_t OffsetToData;  // an RVA, despite its name
    std::uint32_t Size;
    std::uint32_t CodePage;
    std::uint32_t Reserved;

    static constexpr std::size_t kSize = 16;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.OffsetToData), f(r.Size), f(r.CodePage), f(r.Reserved);
    }
};
VARDELLO_RECORD_SIZE(IMAGE_RESOURCE_DATA_ENTRY, 16);

inline constexpr std::uint16_t kRtIcon = 3;
inline constexpr std::uint16_t kRtGroupIcon = 14;

// ---- NE --------------------------------------------------------------------------------------------

// The 16-bit new executable header; its table offsets are from its own start.
struct IMAGE_OS2_HEADER {
    std::uint16_t ne_magic;  // "NE"
    std::uint8_t ne_ver;
    std::uint8_t ne_rev;
    std::uint16_t ne_enttab;
    std::uint16_t ne_cbenttab;
    std::uint32_t ne_crc;
    std::uint16_t ne_flags;
    std::uint16_t ne_autodata;
    std::uint16_t ne_heap;
    std::uint16_t ne_stack;
    std::uint32_t ne_csip;
    std::uint32_t ne_sssp;
    std::uint16_t ne_cseg;
    std::uint16_t ne_cmod;
    std::uint16_t ne_cbnrestab;
    std::uint16_t ne_segtab;
    std::uint16_t ne_rsrctab;  // the resource table
    std::uint16_t ne_restab;   // the resident-name table, which follows it
    std::uint16_t ne_modtab;
    std::uint16_t ne_imptab;
    std::uint32_t ne_nrestab;
    std::uint16_t ne_cmovent;
    std::uint16_t ne_align;
    std::uint16_t ne_cres;
    std::uint8_t ne_exetyp;
    std::uint8_t ne_flagsothers;
    std::uint16_t ne_pretthunks;
    std::uint16_t ne_psegrefbytes;
    std::uint16_t ne_swaparea;
    std::uint16_t ne_expver;

    static constexpr std::size_t kSize = 64;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.ne_magic), f(r.ne_ver), f(r.ne_rev), f(r.ne_enttab), f(r.ne_cbenttab), f(r.ne_crc), f(r.ne_flags),
            f(r.ne_autodata), f(r.ne_heap), f(r.ne_stack), f(r.ne_csip), f(r.ne_sssp), f(r.ne_cseg), f(r.ne_cmod),
            f(r.ne_cbnrestab), f(r.ne_segtab), f(r.ne_rsrctab), f(r.ne_restab), f(r.ne_modtab), f(r.ne_imptab),
            f(r.ne_nrestab), f(r.ne_cmovent), f(r.ne_align), f(r.ne_cres), f(r.ne_exetyp), f(r.ne_flagsothers),
            f(r.ne_pretthunks), f(r.ne_psegrefbytes), f(r.ne_swaparea), f(r.ne_expver);
    }
};
VARDELLO_RECORD_SIZE(IMAGE_OS2_HEADER, 64);
static_assert(FieldOffset(&IMAGE_OS2_HEADER::ne_rsrctab) == 0x24);
static_assert(FieldOffset(&IMAGE_OS2_HEADER::ne_restab) == 0x26);

// The resource table: an alignment shift, then per type a TYPEINFO and its NAMEINFOs, ended by a
// type of 0.
struct NE_TYPEINFO {
    std::uint16_t rtTypeID;  // with the high bit an integer type
    std::uint16_t rtResourceCount;
    std::uint32_t rtReserved;

    static constexpr std::size_t kSize = 8;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.rtTypeID), f(r.rtResourceCount), f(r.rtReserved);
    }
};
VARDELLO_RECORD_SIZE(NE_TYPEINFO, 8);

struct NE_NAMEINFO {
    std::uint16_t rnOffset;  // in alignment units
    std::uint16_t rnLength;  // in alignment units
    std::uint16_t rnFlags;
    std::uint16_t rnID;  // with the high bit an integer id
    std::uint16_t rnHandle;
    std::uint16_t rnUsage;

    static constexpr std::size_t kSize = 12;
    template <typename R, typename F>
    static constexpr void Fields(R& r, F&& f) {
        f(r.rnOffset), f(r.rnLength), f(r.rnFlags), f(r.rnID), f(r.rnHandle), f(r.rnUsage);
    }
};
VARDELLO_RECORD_SIZE(NE_NAMEINFO, 12);

inline constexpr std::uint16_t kNeIntegerId = 0x8000;

#undef VARDELLO_RECORD_SIZE

}  // namespace vardello
