/*
 * Keeps settings as JSON objects, one per domain, in front of a store that writes files or holds
 * everything in memory. Reads of the application domain come from a cached copy and fall back to
 * registered defaults. Changes update that copy first, then go through writeThrough() and flush()
 * to the store; a failed write is remembered in `unsaved_` until a later write or synchronize()
 * succeeds. Loading an unreadable file records it in `unreadable_`, which flush() consults before
 * touching the store.
 */
#include "Platform/UserDefaults.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include "Base/Base64.hpp"
#include "Base/Bytes.hpp"
#include "Base/Crypto.hpp"
#include "Base/Json.hpp"
#include "Base/Log.hpp"
#include "Platform/AtomicFile.hpp"

namespace platform {

using Json = nlohmann::json;

// Where domains are kept between runs.
class UserDefaults::Store {
public:
    virtual ~Store() = default;
    // A missing domain leaves both members empty, a good one sets only `value`, and an unreadable
    // one sets both.
    struct Loaded {
        std::optional<Json> value;  // nullopt: no such domain
        // The domain exists but could not be read; `value` is then an empty object.
        std::optional<UnreadableDomain> unreadable;
    };
    // Although const, loading can change the disk: the file store renames an unreadable file.
    virtual Loaded load(const std::string& name) const = 0;
    virtual std::error_code save(const std::string& name, const Json& value) = 0;
    // Erasing a domain that does not exist counts as success.
    virtual std::error_code erase(const std::string& name) = 0;
    // Whether a copy of an unreadable file of the domain lies beside it.
    virtual bool hasUnreadableCopy(const std::string& name) const = 0;
};

namespace {

const base::Logger& logger() {
    static const base::Logger instance("org.velmark.orvanta", "UserDefaults");
    return instance;
}

// An object whose sole key is this one stands for a byte string; setData() writes that shape and
// data() recognises it.
constexpr std::string_view dataKey = "$data";
// The file name is longer than the domain name: 200 bytes become 216 with ".json.unreadable"
// appended.
constexpr std::size_t longestDomainName = 200;

// The name is joined to the folder as a file name. Barring '/' and a leading '.' keeps the path
// inside that folder, and a NUL would cut the name short where the path is passed as a C string.
bool isValidDomainName(std::string_view name) {
    return !name.empty() && name.size() <= longestDomainName && name.front() != '.' &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Walks arrays and objects recursively; iterating an object visits its values. Only floating
// values can be non-finite, so everything else passes.
bool allNumbersFinite(const Json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (!allNumbersFinite(element)) return false;
        }
    }
    return true;
}

// The file format cannot hold NaN or infinities (they would come back as null), and the encoder
// throws on text that is not UTF-8; refuse such values up front.
bool isStorable(const Json& value) {
    // This check has to be separate, since dump() writes a non-finite number as null without
    // throwing.
    if (!allNumbersFinite(value)) return false;
    try {
        (void)value.dump();
    } catch (const Json::exception&) {
        return false;
    }
    return true;
}

class FileStore final : public UserDefaults::Store {
public:
    explicit FileStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    Loaded load(const std::string& name) const override {
        const auto path = pathOf(name);
        auto bytes = readFile(path);
        std::string reason;
        if (!bytes) {
            // A missing file is the normal state of a domain not written yet, so it is neither
            // logged nor set aside.
            if (bytes.error() == std::errc::no_such_file_or_directory) return {};
            reason = bytes.error().message();
        } else {
            // The values are copied and written back recursively, so a file nested deeper than the
            // parser's limit would overflow the stack: it is unreadable like any broken file.
            auto parsed = base::parseJson(base::toString(*bytes));
            if (parsed && parsed->is_object()) return {std::move(*parsed), std::nullopt};
            reason = "not a JSON object";
        }
        return {Json::object(), setAside(name, path, std::move(reason))};
    }
    // dump() throws on text that is not UTF-8, so values have to pass isStorable() before they get
    // here.
    std::error_code save(const std::string& name, const Json& value) override {
        if (auto created = createPrivateDirectory(folder_); !created) return created.error();
        const std::string text = value.dump(2) + "\n";
        const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
        // Mode 0600 limits the settings to the owning user.
        auto written = writeFileAtomically(pathOf(name), std::span(begin, text.size()), 0600);
        return written ? std::error_code{} : written.error();
    }

    // Removes only the domain's own file. A copy set aside earlier stays, so hasUnreadableCopy()
    // remains true after an erase.
    std::error_code erase(const std::string& name) override {
        if (::unlink(pathOf(name).c_str()) != 0 && errno != ENOENT) return {errno, std::generic_category()};
        return {};
    }

    bool hasUnreadableCopy(const std::string& name) const override {
        struct stat status {};
        // lstat does not follow links, so a copy that is itself a dangling symbolic link still
        // counts as present.
        return ::lstat(copyOf(pathOf(name)).c_str(), &status) == 0;
    }

private:
    std::filesystem::path pathOf(const std::string& name) const { return folder_ / (name + ".json"); }
    static std::filesystem::path copyOf(std::filesystem::path path) {
        path += UserDefaults::unreadableSuffix;
        return path;
    }

    // Renaming keeps the exact bytes (also of a file that cannot be opened at all) and takes the
    // file out of the way of the next write in one step.
    static UserDefaults::UnreadableDomain setAside(const std::string& name, const std::filesystem::path& path,
                                                   std::string reason) {
        const auto copy = copyOf(path);
        if (::rename(path.c_str(), copy.c_str()) != 0) {
            // errno is captured at once, before logging or another call can overwrite it.
            const std::error_code error(errno, std::generic_category());
            logger().error(
                "Defaults domain {} cannot be read ({}) nor moved aside ({}); it is read as empty and "
                "left untouched",
                base::pub(name), base::pub(reason), base::pub(error.message()));
            // An empty `copy` marks the file as still in place, which makes flush() refuse writes
            // to this domain.
            return {name, std::nullopt, std::move(reason)};
        }
        logger().error("Defaults domain {} cannot be read ({}); it is read as empty and kept as {}",
                       base::pub(name), base::pub(reason), base::pub(copy.string()));
        return {name, copy, std::move(reason)};
    }

    std::filesystem::path folder_;
};

// Holds domains for the lifetime of the object. Nothing here can be unreadable, so load() never
// fills `unreadable`.
class MemoryStore final : public UserDefaults::Store {
public:
    Loaded load(const std::string& name) const override {
        const auto found = domains_.find(name);
        if (found == domains_.end()) return {};
        return {found->second, std::nullopt};
    }
    bool hasUnreadableCopy(const std::string&) const override { return false; }
    std::error_code save(const std::string& name, const Json& value) override {
        domains_[name] = value;
        return {};
    }
    std::error_code erase(const std::string& name) override {
        domains_.erase(name);
        return {};
    }

private:
    std::map<std::string, Json> domains_;
};

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::file(std::filesystem::path folder, std::string domain) {
    return std::make_shared<UserDefaults>(Private{}, std::make_unique<FileStore>(std::move(folder)),
                                          std::move(domain));
}

std::shared_ptr<UserDefaults> UserDefaults::memory(std::string domain) {
    return std::make_shared<UserDefaults>(Private{}, std::make_unique<MemoryStore>(), std::move(domain));
}

// Validity is computed from the member `domain_`, because the parameter has already been moved
// from; this relies on `domain_` being declared before `domainValid_`.
UserDefaults::UserDefaults(Private, std::unique_ptr<Store> store, std::string domain)
    : store_(std::move(store)), domain_(std::move(domain)), domainValid_(isValidDomainName(domain_)) {
    if (domainValid_) {
        application_ = load(domain_);
    } else {
        logger().fault("Refusing defaults domain name {}; nothing will be stored", base::pub(domain_));
    }
}

UserDefaults::~UserDefaults() = default;

// A stored value hides the registered one even when its type is wrong: if a number is stored where
// a string is registered, string() returns nullopt and not the registered text.
std::optional<Json> UserDefaults::object(std::string_view key) const {
    if (application_) {
        const auto found = application_->find(key);
        if (found != application_->end()) return *found;
    }
    const auto found = registration_.find(key);
    if (found != registration_.end()) return *found;
    return std::nullopt;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Numbers are not converted, so a stored 1 reads as false.
bool UserDefaults::boolean(std::string_view key) const {
    auto value = object(key);
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    // Unsigned comes first because is_number_integer() is also true for unsigned values. Without
    // this branch 2^63 would skip the range check and turn negative.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        // A stored 3.0 gives 3, while 3.5 gives nullopt because truncating changes it.
        const double number = value->get<double>();
        // 2^63 itself is out of range, so the upper bound is exclusive.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -0x1p63 || number >= 0x1p63) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::vector<std::uint8_t>> UserDefaults::data(std::string_view key) const {
    auto value = object(key);
    // Requiring exactly one key keeps an ordinary object that merely contains "$data" among others
    // from being read as bytes.
    if (!value || !value->is_object() || value->size() != 1) return std::nullopt;
    const auto found = value->find(dataKey);
    if (found == value->end() || !found->is_string()) return std::nullopt;
    return base::base64Decode(found->get_ref<const std::string&>());
}

void UserDefaults::set(std::string_view key, Json value) {
    if (value.is_null()) {
        remove(key);
        return;
    }
    // The key is wrapped together with the value so that a key that is not UTF-8 is refused too;
    // it would otherwise make the save throw later.
    const Json entry = {{std::string(key), value}};
    if (!isStorable(entry)) {
        logger().error("Refusing to store defaults value for {}: not representable", base::pub(key));
        return;
    }
    mutateApplicationDomain([&](Json& domain) { domain[std::string(key)] = std::move(value); });
}

void UserDefaults::setData(std::string_view key, std::span<const std::uint8_t> bytes) {
    set(key, Json{{std::string(dataKey), base::base64Encode(bytes)}});
}

void UserDefaults::remove(std::string_view key) {
    mutateApplicationDomain([&](Json& domain) { domain.erase(std::string(key)); });
}

void UserDefaults::registerDefaults(const Json& values) {
    if (!values.is_object()) {
        logger().error("Ignoring registered defaults that are not an object");
        return;
    }
    // The merge is shallow: a key registered again replaces its whole earlier value, nested
    // objects included.
    registration_.update(values);
}

std::optional<Json> UserDefaults::persistentDomain(std::string_view name) const {
    if (!isValidDomainName(name)) return std::nullopt;
    if (name == domain_) return application_;
    // After a failed write the store is out of date, so the pending value wins. A pending removal
    // holds nullopt and reads as an absent domain.
    const auto unsaved = unsaved_.find(name);
    if (unsaved != unsaved_.end()) return unsaved->second.value;
    return load(std::string(name));
}

// Passes on the store's value and notes an unreadable file, which is why `unreadable_` is mutable.
std::optional<Json> UserDefaults::load(const std::string& name) const {
    auto loaded = store_->load(name);
    if (loaded.unreadable) unreadable_.push_back(std::move(*loaded.unreadable));
    return std::move(loaded.value);
}

bool UserDefaults::wasFoundUnreadable(std::string_view name) const {
    const bool thisRun =
        std::ranges::any_of(unreadable_, [&](const UnreadableDomain& found) { return found.name == name; });
    // The name is validated before it is turned into a path.
    return thisRun || (isValidDomainName(name) && store_->hasUnreadableCopy(std::string(name)));
}

void UserDefaults::injectUnreadable(std::string_view name) {
    // With no copy recorded, flush() treats the domain as unreadable in place, so later writes to
    // it fail and stay pending.
    unreadable_.push_back({std::string(name), std::nullopt, "injected"});
    if (name == domain_) application_ = Json::object();
}

void UserDefaults::setPersistentDomain(const Json& values, std::string_view name) {
    if (!isValidDomainName(name)) {
        logger().error("Refusing defaults domain name {}", base::pub(name));
        return;
    }
    if (!values.is_object() || !isStorable(values)) {
        logger().error("Refusing defaults domain {}: not a storable object", base::pub(std::string(name)));
        return;
    }
    // The cache has to follow, or reads of the application domain would keep returning the old
    // values.
    if (name == domain_) application_ = values;
    writeThrough(std::string(name), values);
}

void UserDefaults::removePersistentDomain(std::string_view name) {
    if (!isValidDomainName(name)) return;
    // Resetting, as opposed to storing an empty object, makes persistentDomain() report the domain
    // as absent.
    if (name == domain_) application_.reset();
    writeThrough(std::string(name), std::nullopt);
}

bool UserDefaults::synchronize() {
    if (!domainValid_) return false;
    // A failed domain is skipped and kept, so one failure does not stop the others from being
    // tried.
    for (auto it = unsaved_.begin(); it != unsaved_.end();) {
        it = flush(it->first, it->second.value) ? unsaved_.erase(it) : std::next(it);
    }
    return unsaved_.empty();
}

void UserDefaults::injectWriteFailure(bool fail) {
    failWrites_ = fail;
}

// Applies the change to a copy, so a change that throws leaves the cache untouched. An absent
// domain starts as an empty object, which means that even removing a key from it writes the
// domain.
void UserDefaults::mutateApplicationDomain(const std::function<void(Json&)>& change) {
    if (!domainValid_) {
        logger().error("Dropping a change to the refused defaults domain");
        return;
    }
    Json domain = application_.value_or(Json::object());
    change(domain);
    application_ = domain;
    writeThrough(domain_, std::move(domain));
}

// Keeps at most one pending entry per domain, the newest. A success drops the older entry, since
// synchronize() would otherwise write it over the newer value.
void UserDefaults::writeThrough(const std::string& name, std::optional<Json> value) {
    if (flush(name, value)) {
        unsaved_.erase(name);
    } else {
        unsaved_[name] = Pending{std::move(value)};
    }
}

// Tries one write or, for nullopt, one removal, and leaves `unsaved_` to its callers.
bool UserDefaults::flush(const std::string& name, const std::optional<Json>& value) {
    std::error_code error;
    const bool unreadableInPlace = std::ranges::any_of(
        unreadable_, [&](const UnreadableDomain& found) { return found.name == name && !found.copy; });
    // An injected failure is decided before the store is reached, so the stored data stays as it
    // was.
    if (failWrites_) {
        error = std::make_error_code(std::errc::io_error);
    } else if (unreadableInPlace) {
        // Its file could not be read nor moved aside: writing would destroy it.
        error = std::make_error_code(std::errc::operation_not_permitted);
    } else {
        error = value ? store_->save(name, *value) : store_->erase(name);
    }
    if (error) {
        logger().error("Cannot write defaults domain {}: {}", base::pub(name), base::pub(error.message()));
        return false;
    }
    return true;
}

}  // namespace platform
