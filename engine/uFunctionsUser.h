#pragma once
// Helper routines for what the user sees and what the program writes: texts
// of sizes, numbers and times, the program's folders, names of files to be
// written and small text utilities. None of them throws.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

// --- texts of numbers, sizes and times (the user's locale) ---
std::string FormatNumber(int64_t value);
std::string FloatToText(int precision, int decimals, bool noDecimals, double value);
// mode 0: two decimals without trailing zeros; 1: rounded; 2: cut.
std::string SizeToText(int64_t size, int mode = 0);
std::string UnsignedSizeToText(int64_t size);
std::string SizeToTextWithBytes(int64_t size);
std::string BytesToText(int64_t count);
std::string SecondsToTimeText(int64_t seconds);
// Empty for 0 and for any moment of 1 January 1980 (an empty FAT date);
// otherwise the value formatted with an strftime format.
std::string DateTimeToText(const std::string& format, TDateTime value);

// --- program files and folders ---
std::string GetProgramFileName();
std::string GetProgramFolder();  // with a trailing separator
std::string GetLanguageFolder();  // beside the program, else the installed share folder
std::string GetCommonLanguageFolder();
std::string GetSettingsFileName();
std::string GetResourcesFolder();
// A folder of the user's own (desktop, documents, downloads, music,
// pictures, videos) as the desktop's user-dirs file names it, else the
// folder of that name in the home folder; False (path empty) for cftFolder
// and for a folder that does not exist. ADriveNumber is the drive the folder
// lies on, -1 when none is listed; ACaption the folder kind's caption.
bool GetSpecialFolder(TCustomFolderType AKind, int32_t& ADriveNumber, std::string& ACaption, std::string& APath);
// Creates a folder with its missing parents; true when it exists afterwards,
// else false with errno the cause (EROFS, ENOSPC, EACCES).
bool CreateFolder(const std::string& path);
std::vector<std::string> GetFilesInFolder(const std::string& folder, const std::string& extension,
                                          bool sorted);
// Keeps a path under 260 characters for systems that limit it.
std::string ShortenPath(const std::string& path);
// "a.jpg" -> "a (n).jpg", "name" -> "name (n)": the extension of the file
// name itself, never a dot of a folder above it.
std::string NumberedFileName(const std::string& path, int64_t n);
// The first "name (n).ext" with n from 2 on that names nothing in folder
// (a dangling link counts as taken); empty when none is free.
std::string FreeFileName(const std::string& folder, const std::string& name);
// Makes (or finds) the folder a found folder of that name is saved as, inside
// parent: the name made safe; a file already there under that name is never
// merged with, the folder takes the next free "name (n)" instead; a name the
// target refuses falls back to TargetFileName, which a volume Windows reads
// (TargetTakesWindowsNames) is given at once. Another folder of the same
// name is shared. The path, or empty (errno set) when none could be made.
std::string MakeTargetFolder(const std::string& parent, const std::string& name);
// Called right after the program has written a file.
void AfterFileCreate(const std::string& fileName);
void AfterFileCreate2(const std::string& fileName);

// --- names of files to be written ---
// A character the name check rejects: \ / : * ? " < > |
bool IsInvalidNameSymbol(char c);
std::string ReplaceInvalidSymbols(const std::string& name, char symbol);
std::string RemoveInvalidSymbols(const std::string& name);
// The name a file is written under on a volume Windows reads (FAT, exFAT,
// NTFS), and when any target refuses the safe one: none of \ : * ? " < > |
// (every deleted FAT name starts with '?'), no control character and no
// bytes that are not UTF-8; those become the UnknownSymbols character ('_'
// when that is unset or itself refused). Trailing dots and spaces, which
// Windows drops (and the FAT drivers with it, so "a.jpg." would land on
// "a.jpg"), are left out; a device name (CON, NUL, COM1, "aux.txt") gets the
// character after its base, as Windows opens no file of that name.
// Otherwise as SafeFileName.
std::string TargetFileName(const std::string& name);
// The file system of the volume holding the path (or its nearest existing
// parent) where it is one Windows reads: fsFAT32 for FAT of any width,
// fsExFAT, fsNTFS, through the kernel's drivers or through FUSE (ntfs-3g,
// exfat-fuse, fusefat: told by the boot sector of the mount's source, else by
// the driver's name); fsUnknown for any other.
TFileSystem TargetFileSystem(const std::string& path);
// Whether names written under the path follow TargetFileName: the volume is
// one TargetFileSystem names, or a FUSE volume on a block device that cannot
// be told apart (its device may not be read), as ntfs-3g and exfat-fuse are.
bool TargetTakesWindowsNames(const std::string& path);
// The path itself when it exists, else its nearest existing parent folder.
std::string ExistingAncestor(const std::string& path);
// The bytes the volume holding the path (or its nearest existing parent)
// still takes; INT64_MAX when that cannot be told. Once a save's target is
// full, a file larger than this is not tried, a smaller one still is.
int64_t TargetFreeBytes(const std::string& path);
// An error by which a file system refuses a name itself rather than the
// write: EINVAL and EILSEQ from the kernel's drivers, ENOENT from exfat-fuse.
bool IsNameRefused(int error);
// The settings the name check follows and the rename dialog it asks
// (installed by the interface; unset, the name is repaired).
extern bool ReplaceSymbols;
extern std::string UnknownSymbols;
// The characters a name may not hold on FAT, exFAT and NTFS, and in the
// archives and servers that must take them all; a Linux folder refuses "/"
// alone.
inline constexpr const char* WINDOWS_REFUSED_NAME_CHARS = "\\/:*?\"<>|";
extern std::function<int(bool isFolder, std::string& name, const std::string& refused)> ShowRenameDialog;
// Checks a name against the characters its target refuses.
int CheckFileName(std::string& name, bool isFolder, const std::string& refused = WINDOWS_REFUSED_NAME_CHARS);
// The first position (0-based) of a refused character in the name; npos
// for none.
size_t FirstRefusedChar(const std::string& name, const std::string& refused);
// The one rule a name taken from a disk meets before it is printed or
// written: the length of the shortest-form UTF-8 character at name[i] that is
// no control character (C0, DEL, C1), 0 when the byte there starts none
// (an overlong form, a surrogate, a value past U+10FFFF, a cut sequence).
// A listing escapes such a byte; a target takes a repaired name.
size_t NameCharLength(const std::string& name, size_t i);
// A name from a disk made safe to write as one path component: never empty,
// "." or ".."; no "/", "\\" and no byte NameCharLength refuses; at most 255
// bytes, the extension kept.
std::string SafeFileName(const std::string& name);
// folder joined with the components, each made safe; empty when the result
// would not lie inside folder.
std::string SafeJoinPath(const std::string& folder, const std::vector<std::string>& components);

// --- text utilities ---
int LastPos(const std::string& part, const std::string& text);
// Digits compared as numbers, letters without regard to case.
int CompareNatural(const std::string& a, const std::string& b);
std::string TrimLines(const std::string& text);
std::string CollapseSpaces(const std::string& text);
// The counts of a UTF-8 text as a reader counts them: lines (a line break at
// the very end starts no line of its own), words, and characters (each one,
// however many bytes UTF-8 gives it, line breaks not counted, a run of
// blanks as one).
void GetTextCounts(const std::string& text, int64_t& lines, int64_t& words, int64_t& characters);
void AddDetailItem(TDetail& detail, const std::string& caption, const std::string& value);
std::string WordToHex4(uint16_t code);
std::string HexToChar(const std::string& text);
std::string StripLinkScheme(const std::string& link);

// --- engine texts (English until the language files reach the engine) ---
std::string TextNoFileSystem();
// A drive that is one device of a volume listed under another drive.
std::string TextListedWithVolume(const std::string& caption);
std::string TextOlderDevice(const std::string& caption, int64_t generation, const std::string& newer,
                            int64_t newest);
// Deleted files whose size their volume no longer records: listed empty.
std::string TextDeletedSizesNotRecorded(int64_t count);
// Deleted files listed with their size but no data: their blocks are gone.
std::string TextDeletedBlocksNotRecorded(int64_t count);
// Live files listed without data: their own record could not be read.
std::string TextRecordsUnreadable(int64_t count);
// The reason one such file carries (empty for dgNone).
std::string TextDataGone(TDataGone AWhy);
std::string TextNeedsAdministrator();
std::string TextLostAndFound();
std::string TextLostAndFoundFolder(int64_t number);
std::string TextDeepAnalyse();
std::string TextSystemData();
