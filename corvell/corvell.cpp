// islogopen / isrecover / islogclose: the journal is read and checked whole
// when it is opened, so a damaged journal is refused before any indexed file
// is touched; the replay then opens every file it names before changing one.

#include "corvell/corvell.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <libcob.h>

#include "corvell/journal.hpp"

extern "C" {
__attribute__((visibility("default"))) struct vb_rtd vb_rtd_data = {0};
}

namespace {

std::optional<corvell::Journal> g_journal;

int fail(int err) {
    vb_rtd_data.iserrno = err;
    return -1;
}

// Reads the whole file; returns 0 or an errno value.
int read_file(const char* path, std::vector<unsigned char>& out) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    unsigned char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return err;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return 0;
}

bool status_ok(const unsigned char* st, bool allow_dup_alternate) {
    if (st[0] != '0') return false;
    return st[1] == '0' || (allow_dup_alternate && st[1] == '2');
}

cob_field_attr g_alnum = {COB_TYPE_ALPHANUMERIC, 0, 0, 0, nullptr};

// One indexed file opened for the replay, described to libcob the way
// cobc's generated code describes a SELECT ... ORGANIZATION INDEXED ACCESS
// DYNAMIC: cob_file_malloc leaves keys, nkeys, fd and file for us to set.
class IndexedFile {
public:
    explicit IndexedFile(const corvell::FileDef& def)
        : path_(def.path), record_(def.record_size, ' '), key_fields_(def.keys.size()) {
        path_field_ = {path_.size(), reinterpret_cast<unsigned char*>(path_.data()), &g_alnum};
        record_field_ = {record_.size(), record_.data(), &g_alnum};
        status_field_ = {2, status_, &g_alnum};
        std::memcpy(status_, "00", 2);
        primary_offset_ = def.keys[0].offset;
        cob_file_malloc(&file_, &keys_, static_cast<int>(def.keys.size()), 0);
        for (std::size_t i = 0; i < def.keys.size(); ++i) {
            const auto& k = def.keys[i];
            key_fields_[i] = {k.length, record_.data() + k.offset, &g_alnum};
            keys_[i].field = &key_fields_[i];
            keys_[i].offset = k.offset;
            keys_[i].tf_duplicates = k.duplicates ? 1 : 0;
            keys_[i].tf_suppress = 0;
            keys_[i].char_suppress = 0;
        }
        file_->select_name = "CORVELL-REPLAY";
        file_->file_status = status_;
        file_->assign = &path_field_;
        file_->record = &record_field_;
        file_->variable_record = nullptr;
        file_->record_min = record_.size();
        file_->record_max = record_.size();
        file_->nkeys = def.keys.size();
        file_->keys = keys_;
        file_->file = nullptr;
        file_->fd = -1;
        file_->organization = COB_ORG_INDEXED;
        file_->access_mode = COB_ACCESS_DYNAMIC;
        file_->lock_mode = 0;
        file_->open_mode = 0;
        file_->flag_optional = 0;
        file_->flag_select_features = 1;
    }

    ~IndexedFile() {
        if (open_) close();
        cob_file_free(&file_, &keys_);
    }

    IndexedFile(const IndexedFile&) = delete;
    IndexedFile& operator=(const IndexedFile&) = delete;

    bool open() {
        cob_open(file_, COB_OPEN_I_O, 0, &status_field_);
        open_ = status_ok(status_, false);
        return open_;
    }

    bool close() {
        open_ = false;
        cob_close(file_, &status_field_, COB_CLOSE_NORMAL, 0);
        return status_ok(status_, false);
    }

    bool apply(const corvell::Operation& op) {
        switch (op.kind) {
            case corvell::OpKind::Write:
                std::memcpy(record_.data(), op.data.data(), record_.size());
                cob_write(file_, &record_field_, 0, &status_field_, 0);
                return status_ok(status_, true);
            case corvell::OpKind::Rewrite:
                std::memcpy(record_.data(), op.data.data(), record_.size());
                cob_rewrite(file_, &record_field_, 0, &status_field_);
                return status_ok(status_, true);
            case corvell::OpKind::Delete:
                // A DELETE in dynamic access names its record by the primary key
                // in the record area.
                std::memcpy(record_.data() + primary_offset_, op.data.data(), op.data.size());
                cob_delete(file_, &status_field_);
                return status_ok(status_, false);
        }
        return false;
    }

private:
    std::string path_;
    std::vector<unsigned char> record_;
    std::vector<cob_field> key_fields_;
    cob_field path_field_{};
    cob_field record_field_{};
    cob_field status_field_{};
    unsigned char status_[2]{};
    std::size_t primary_offset_ = 0;
    cob_file* file_ = nullptr;
    cob_file_key* keys_ = nullptr;
    bool open_ = false;
};

// libcob's file calls expect a COBOL module on its module stack (cob_open of
// an indexed file dereferences the current module); the replay enters one of
// its own for the duration, as a compiled COBOL program would.
class ModuleScope {
public:
    ModuleScope() {
        if (!cob_is_initialized()) cob_init(0, nullptr);
        static cob_module* module = nullptr;
        static cob_global* global = nullptr;
        if (cob_module_global_enter(&module, &global, 0, 0, nullptr) != 0) return;
        module->module_name = "CORVELL";
        module->decimal_point = '.';
        module->currency_symbol = '$';
        module->numeric_separator = ',';
        // Journal paths are taken literally, not as names for environment lookup.
        module->flag_filename_mapping = 0;
        module_ = module;
    }
    ~ModuleScope() {
        if (module_) cob_module_leave(module_);
    }
    bool entered() const { return module_ != nullptr; }

private:
    cob_module* module_ = nullptr;
};

int replay(const corvell::Journal& journal) {
    ModuleScope scope;
    if (!scope.entered()) return CORVELL_EINTERNAL;

    std::vector<std::unique_ptr<IndexedFile>> files;
    files.reserve(journal.files.size());
    for (const auto& def : journal.files) {
        files.push_back(std::make_unique<IndexedFile>(def));
        if (!files.back()->open()) return CORVELL_EFILEOPEN;  // destructors close the others
    }
    for (const auto& op : journal.operations) {
        if (!files[op.file]->apply(op)) return CORVELL_EREPLAY;
    }
    // Records reach the file only when it is closed: a failed close is a
    // failed replay.
    bool closed = true;
    for (auto& f : files) closed = f->close() && closed;
    return closed ? 0 : CORVELL_EREPLAY;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int islogopen(const char* path) {
    vb_rtd_data.iserrno = 0;
    try {
        if (g_journal) return fail(CORVELL_ESEQUENCE);
        if (path == nullptr) return fail(EINVAL);
        std::vector<unsigned char> bytes;
        if (const int err = read_file(path, bytes); err != 0) return fail(err);
        auto parsed = corvell::parse_journal(bytes);
        if (const int* err = std::get_if<int>(&parsed)) return fail(*err);
        g_journal = std::move(std::get<corvell::Journal>(parsed));
        return 0;
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
    } catch (...) {
        return fail(CORVELL_EINTERNAL);
    }
}

extern "C" __attribute__((visibility("default"))) int isrecover(void) {
    vb_rtd_data.iserrno = 0;
    try {
        if (!g_journal) return fail(CORVELL_ESEQUENCE);
        const int err = replay(*g_journal);
        return err == 0 ? 0 : fail(err);
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
    } catch (...) {
        return fail(CORVELL_EINTERNAL);
    }
}

extern "C" __attribute__((visibility("default"))) int islogclose(void) {
    g_journal.reset();
    return 0;
}
