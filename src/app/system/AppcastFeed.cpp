/*
 * Turns the text of an RSS update feed into a list of releases, and wraps fetching and parsing
 * into one reader function. Parsing is a single forward pass: the channel loop hands each item to
 * readItem, which collects raw fields, and finish then chooses the version and link. Every step
 * must leave the reader at the end of the element it consumed, or the loops around it lose their
 * place.
 */
#include "app/system/AppcastFeed.h"

#include <QString>
#include <QXmlStreamReader>

#include <stdexcept>
#include <utility>

namespace tolvane::app {
namespace {

struct ItemFields {
  std::string title;
  std::string link;
  std::string releaseNotesLink;
  std::string shortVersion;
  std::string version;
  std::optional<std::string> channel;
};

std::string text(QXmlStreamReader& reader) {
  // Text inside nested elements is left out instead of raising an error, and the reader ends on
  // the closing tag.
  return reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toStdString();
}

std::string attribute(const QXmlStreamReader& reader, QStringView name) {
  for (const auto& attribute : reader.attributes()) {
    if (attribute.name() == name) return attribute.value().trimmed().toString().toStdString();
  }
  return {};
}

// Matches at position 0 only, and by exact case.
bool isWebLink(const std::string& link) { return link.rfind("https://", 0) == 0; }

AppcastItem finish(ItemFields fields) {
  AppcastItem item;
  item.title = std::move(fields.title);
  // The short version wins: with "0.2.0" and "57" the item gets "0.2.0".
  item.version = !fields.shortVersion.empty() ? std::move(fields.shortVersion) : std::move(fields.version);
  item.channel = std::move(fields.channel);
  if (isWebLink(fields.link)) {
    item.link = std::move(fields.link);
  } else if (isWebLink(fields.releaseNotesLink)) {
    // Used only when the item's own link is not https. If neither qualifies, the item's link keeps
    // its default.
    item.link = std::move(fields.releaseNotesLink);
  }
  return item;
}

// Reads one <item>; the reader stands on its start.
AppcastItem readItem(QXmlStreamReader& reader) {
  ItemFields fields;
  // Returns false at the end of the item, but also on a parse error. An item cut short is still
  // returned here; parseAppcastFeed checks for the error afterwards.
  while (reader.readNextStartElement()) {
    const auto name = reader.name();
    if (name == u"title") {
      fields.title = text(reader);
    } else if (name == u"link") {
      fields.link = text(reader);
    } else if (name == u"releaseNotesLink") {
      fields.releaseNotesLink = text(reader);
    } else if (name == u"shortVersionString") {
      fields.shortVersion = text(reader);
    } else if (name == u"version") {
      fields.version = text(reader);
    } else if (name == u"channel") {
      fields.channel = text(reader);
    } else if (name == u"enclosure") {
      // Attributes only fill gaps, while an element read later overwrites them, so a non-empty
      // element wins in either order.
      if (fields.shortVersion.empty()) fields.shortVersion = attribute(reader, u"shortVersionString");
      if (fields.version.empty()) fields.version = attribute(reader, u"version");
      reader.skipCurrentElement();
    } else {
      reader.skipCurrentElement();
    }
  }
  return finish(std::move(fields));
}

}  // namespace

std::vector<AppcastItem> parseAppcastFeed(const std::string& document) {
  QXmlStreamReader reader(QByteArray::fromStdString(document));
  std::vector<AppcastItem> items;
  if (!reader.readNextStartElement() || reader.name() != u"rss") {
    // Tells broken XML, such as an empty document, from well-formed XML with another root element.
    if (reader.hasError()) {
      throw std::runtime_error("the update feed is not XML: " + reader.errorString().toStdString());
    }
    throw std::runtime_error("the update feed is not an RSS document");
  }
  while (reader.readNextStartElement()) {
    if (reader.name() != u"channel") {
      reader.skipCurrentElement();
      continue;
    }
    while (reader.readNextStartElement()) {
      if (reader.name() == u"item") {
        items.push_back(readItem(reader));
      } else {
        reader.skipCurrentElement();
      }
    }
  }
  // The loops end quietly on malformed input, so the error shows only here. Items already read are
  // discarded with the exception.
  if (reader.hasError()) {
    throw std::runtime_error("the update feed is not XML: " + reader.errorString().toStdString() + " (line " +
                             std::to_string(reader.lineNumber()) + ")");
  }
  return items;
}

UpdaterController::FeedReader appcastFeedReader(std::shared_ptr<HttpTransport> transport) {
  return [transport = std::move(transport)](const std::string& url) {
    const HttpDocument document = transport->get(url);
    // Without a body, the transport's failure text becomes the exception's message.
    if (!document.body) throw std::runtime_error(document.failure);
    return parseAppcastFeed(*document.body);
  };
}

}  // namespace tolvane::app
