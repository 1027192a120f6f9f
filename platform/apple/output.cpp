/*
 * Joins the parts into one finished line before handing it to the shared writers; only printOutput
 * tells its caller whether the line got out.
 */
#include "platform/output.h"

#include "platform/write_line.h"

namespace aeridon::platform {

void printError(std::initializer_list<std::string_view> parts) {
    writeMessageLine(messageLine(parts));
}

bool printOutput(std::initializer_list<std::string_view> parts) {
    return writeDocumentLine(joinLine(parts));
}

void printRecord(std::initializer_list<std::string_view> parts) {
    writeRecordLine(joinLine(parts));
}

} // namespace aeridon::platform
