// The text quibra-library index keeps of a file against the door's reader:
// the reader's pieces of the file, and the index's text cut where the
// search places a find (a piece ends after 80 characters and after a line
// end), are as many and each as long, so that a find opens the reader on
// its piece at its column. A UTF-8 text is cut into the pieces of its
// characters as code page 437 shows them.
#include <cstring>
#include <vector>

#include "fulltext.h"
#include "fuzz.h"
#include "library.h"
#include "quibra.h"

namespace {

// The characters of each piece, as the search counts them in the text.
std::vector<int> index_pieces(const std::string& text) {
    std::vector<int> out;
    int column = 0;
    for (char ch : text) {
        if ((static_cast<unsigned char>(ch) & 0xC0) == 0x80) continue;  // inside a character
        if (column == quibra::kReaderPiece) {
            out.push_back(column);
            column = 0;
        }
        ++column;
        if (ch == '\n') {
            out.push_back(column);
            column = 0;
        }
    }
    if (column) out.push_back(column);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fresh();
    fuzz::write_file("text.txt", data, size);
    // An input that starts with a byte 0xFF (which no UTF-8 text holds) is
    // read as UTF-8 all the same, as a folder's .quibra-charset may say:
    // every broken sequence read both ways.
    static const uint8_t kUtf8[] = "utf-8\n";
    fuzz::write_file(".quibra-charset", kUtf8, size > 0 && data[0] == 0xFF ? sizeof kUtf8 - 1 : 0);
    fuzz::InScratch here;
    std::vector<int> reader;
    bool utf8 = false;
    if (PCFile* f = quibra::open_text("text.txt", &utf8)) {
        char piece[sizeof quibra::string];
        // A UTF-8 text's piece that ends before a form too long for it has
        // a line end in the index's text: every short piece but the last
        // without one.
        bool short_piece = false;
        while (quibra::read_piece_from(f, piece, utf8)) {
            if (short_piece) ++reader.back();
            int n = int(std::strlen(piece));
            reader.push_back(n);
            short_piece = n < quibra::kReaderPiece && piece[n - 1] != '\n';
        }
        pc_fclose(f);
    }
    std::string text;
    library_reader_text(std::string(reinterpret_cast<const char*>(data), size), text, utf8);
    fuzz::check(index_pieces(text) == reader, "the index's text is cut as the reader cuts the file");
    return 0;
}
