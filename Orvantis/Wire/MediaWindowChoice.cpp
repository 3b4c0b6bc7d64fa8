/*
 * Converts one window choice to and from JSON. The id is checked as a UUID while reading.
 */
#include "Orvantis/Wire/MediaWindowChoice.hpp"

#include "Orvantis/Wire/RecordCoding.hpp"

namespace orvanta {

base::JsonResult<MediaWindowChoice> MediaWindowChoice::fromJson(const base::Json& json) {
    base::JsonReader reader(json);
    MediaWindowChoice choice;
    choice.id = readUuid(reader, "id");
    // Optional, so a window without a title can still be offered and is identified by its id.
    choice.title = reader.optionalString("title");
    choice.isMinimized = reader.boolean("isMinimized");
    return reader.finish(std::move(choice));
}

base::Json MediaWindowChoice::toJson() const {
    base::Json json = base::Json::object();
    json["id"] = id.upperText();
    base::putOptional(json, "title", title);
    json["isMinimized"] = isMinimized;
    return json;
}

}  // namespace orvanta
