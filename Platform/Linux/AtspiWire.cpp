/*
 * Translates sd-bus replies into the adapters' vocabulary: a failed call becomes an
 * AccessibilityError, an AT-SPI role number becomes an AX name, and a reply's array of references
 * becomes a vector of AccessibleObject. The functions share no state and can be called in any
 * order. The two message readers do advance the read position of the message they are given, and
 * readObjects uses readObject's false as the end of its loop.
 */
#include "Platform/Linux/AtspiWire.hpp"

#include <atspi/atspi-constants.h>

#include <cerrno>

namespace platform::atspiwire {

// A set bus error decides by its name, and past the timeout check the errno counts only when no
// such error is set.
AccessibilityError classify(int result, const sd_bus_error& error, bool optionalInterface) {
    if (result == -ETIMEDOUT) return AccessibilityError::cannotComplete;
    if (sd_bus_error_is_set(&error)) {
        const std::string name = error.name;
        if (name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT)
            return AccessibilityError::cannotComplete;
        // Something answered but lacks the member: an ordinary "no" for an optional interface,
        // while for a required one the object cannot be used as an element.
        if (name == SD_BUS_ERROR_UNKNOWN_METHOD || name == SD_BUS_ERROR_UNKNOWN_INTERFACE ||
            name == SD_BUS_ERROR_UNKNOWN_PROPERTY) {
            return optionalInterface ? AccessibilityError::attributeUnsupported
                                     : AccessibilityError::invalidElement;
        }
        if (name == SD_BUS_ERROR_UNKNOWN_OBJECT || name == SD_BUS_ERROR_SERVICE_UNKNOWN ||
            name == SD_BUS_ERROR_NAME_HAS_NO_OWNER) {
            return AccessibilityError::invalidElement;
        }
        return AccessibilityError::failure;
    }
    if (result == -ENOTCONN || result == -ECONNRESET || result == -EPIPE)
        return AccessibilityError::apiDisabled;
    return AccessibilityError::failure;
}

std::string roleName(std::uint32_t role) {
    switch (role) {
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW: return "AXWindow";
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_FILE_CHOOSER: return "AXWindow";
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_FRAME: return "AXWebArea";
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_TOGGLE_BUTTON: return "AXButton";
        case ATSPI_ROLE_IMAGE: return "AXImage";
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_PARAGRAPH: return "AXStaticText";
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_SPIN_BUTTON: return "AXTextField";
        case ATSPI_ROLE_TEXT: return "AXTextArea";
        case ATSPI_ROLE_COMBO_BOX: return "AXComboBox";
        case ATSPI_ROLE_LINK: return "AXLink";
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX: return "AXList";
        case ATSPI_ROLE_HEADING: return "AXHeading";
        case ATSPI_ROLE_SCROLL_PANE: return "AXScrollArea";
        case ATSPI_ROLE_ALERT: return "AXGroup";
        default: return "AXGroup";
    }
}

// Wider than the role names suggest: an alert counts as a dialog here although roleName reports it
// as "AXGroup".
bool isDialogRole(std::uint32_t role) {
    return role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

// The 64 state bits come as two words, low word first: state 37 is bit 5 of states[1]. `state`
// must lie in 0 to 63, as nothing checks it before indexing.
bool hasState(const std::uint32_t (&states)[2], int state) {
    return (states[state / 32] >> (state % 32)) & 1u;
}

bool isPressAction(std::string_view name) {
    return name == "click" || name == "press" || name == "activate" || name == "jump" ||
           name == "clickAncestor" || name == "clickancestor";
}

bool readObject(sd_bus_message* message, AccessibleObject& object) {
    const char* bus = nullptr;
    const char* path = nullptr;
    // The read gives 0 at the end of the array and a negative value on an error; either way
    // `object` keeps its old contents. The two strings belong to the message and live only as long
    // as it does.
    if (sd_bus_message_read(message, "(so)", &bus, &path) <= 0) return false;
    object = {bus ? bus : "", path ? path : ""};
    return true;
}

AccessibilityResult<std::vector<AccessibleObject>> readObjects(sd_bus_message* message) {
    std::vector<AccessibleObject> objects;
    if (sd_bus_message_enter_container(message, 'a', "(so)") < 0)
        return std::unexpected(AccessibilityError::failure);
    // An empty array skips the loop and yields an empty vector, which is a success and not an
    // error.
    AccessibleObject object;
    while (readObject(message, object)) objects.push_back(object);
    sd_bus_message_exit_container(message);
    return objects;
}

}  // namespace platform::atspiwire
