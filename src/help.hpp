/*
 * Holds the whole usage text as one compile-time constant, so showing it needs no formatting,
 * allocation or file. The text runs from the purpose and the two ways to call the program, through
 * the options and worked examples, to where the documentation lives. It is plain data that no
 * option parsing here reads, so a change to an option's name or meaning has to be carried into it
 * by hand.
 */
#pragma once
// What -help prints on standard output: what the program does, every option with one
// line of meaning, examples, and where the rest is written down.
#include <string_view>

namespace romaudit {

// The adjacent literals join with nothing between them, so each line carries its own \n; without
// it two lines would run together. The view's length is taken up to the first NUL, so a \0 inside
// would cut the text short. Descriptions start after 23 characters: "-output <directory>" with its
// indent takes 21 and leaves two spaces, so a longer option would mean shifting the whole column.
// Being inline, the constant is one object however many sources include it.
inline constexpr std::string_view kHelp =
    "romaudit checks game ROM files against a DAT catalogue and copies verified files.\n"
    "\n"
    "Usage: romaudit -dat <file> -input <directory> [options]\n"
    "       romaudit -dats <path> -input <directory> [options]\n"
    "\n"
    "Options (one dash or two: -dat or --dat; the value is the next item):\n"
    "  -dat <file>          the DAT catalogue to verify against (required)\n"
    "  -input <directory>   the folder whose files are verified (required)\n"
    "  -output <directory>  copy the matched files into this folder, under their\n"
    "                       catalogue names\n"
    "  -archives            verify the members of zip and 7z archives instead of the\n"
    "                       archive files\n"
    "  -recursive           also verify the files in the input folder's subfolders\n"
    "  -jobs <count>        digest files on this many threads (0: one per logical\n"
    "                       processor; on a spinning disk one is usually fastest)\n"
    "  -cache <file>        keep the digests in this file between runs, so that\n"
    "                       unchanged files are not read again\n"
    "  -json <file>         write the whole report to this file as JSON\n"
    "  -fixdat <file>       write a DAT of what is missing to this file (with -dats,\n"
    "                       a folder: one per catalogue that misses something)\n"
    "  -html <file>         write a page that shows the collection to this file, to\n"
    "                       open in a browser\n"
    "  -help, -h            print this help and exit\n"
    "  -version             print the version and exit\n"
    "  -dats <path>         instead of -dat: every catalogue in a file, a zip or a\n"
    "                       folder (searched recursively), each file matched against\n"
    "                       all of them\n"
    "  -dry-run             with -output: list each copy, move and clean, change nothing\n"
    "  -move                with -output: move the matched files instead of copying them\n"
    "  -clean <directory>   with -output: move everything else in the output folder into\n"
    "                       this folder, recorded in its romaudit-clean.json\n"
    "\n"
    "Examples:\n"
    "  A zip or 7z per game, in one subfolder per system:\n"
    "    romaudit -dat set.dat -input roms -archives -recursive\n"
    "  A verified copy, under the catalogue's names, into a new folder:\n"
    "    romaudit -dat set.dat -input downloads -output sorted\n"
    "  A JSON report of every game of the catalogue:\n"
    "    romaudit -dat set.dat -input roms -json report.json\n"
    "  Every system of a pack of catalogues at once, one section each:\n"
    "    romaudit -dats pack.zip -input roms -recursive\n"
    "  Fixing a collection in place: look first, then move, then clean:\n"
    "    romaudit -dat set.dat -input roms -output roms -move -clean aside -dry-run\n"
    "    romaudit -dat set.dat -input roms -output roms -move -clean aside\n"
    "\n"
    "Documentation: man romaudit; the README and docs/ beside the program, or in\n"
    "/usr/share/doc/romaudit on Debian.\n";

}  // namespace romaudit
