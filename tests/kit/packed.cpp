// Archives and compressed files for the tests, as libarchive writes them.
#include "packed.h"

#include <archive.h>
#include <archive_entry.h>

std::string packed(const std::string& format, const std::vector<Member>& members) {
    struct archive* a = archive_write_new();
    if (format == "zip") {
        archive_write_set_format_zip(a);
    } else if (format == "7z") {
        archive_write_set_format_7zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    std::string out(64u << 20, '\0');
    size_t used = 0;
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const Member& m : members) {
        size_t zeros = m.bytes.rfind("zeros:", 0) == 0 ? std::stoul(m.bytes.substr(6)) : 0;
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.path.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, la_int64_t(zeros ? zeros : m.bytes.size()));
        archive_write_header(a, e);
        if (zeros) {
            std::string block(1u << 20, '\0');
            for (size_t done = 0; done < zeros; done += block.size()) archive_write_data(a, block.data(), block.size());
        } else {
            archive_write_data(a, m.bytes.data(), m.bytes.size());
        }
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

std::string gzipped(const std::string& text) {
    struct archive* a = archive_write_new();
    archive_write_set_format_raw(a);
    archive_write_add_filter_gzip(a);
    std::string out(1u << 20, '\0');
    size_t used = 0;
    archive_write_open_memory(a, out.data(), out.size(), &used);
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "data");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_write_header(a, e);
    archive_write_data(a, text.data(), text.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}
