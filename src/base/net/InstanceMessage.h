#pragma once

// What a second start of the program tells the one already running for the
// same user and display, over a local socket only this user can reach:
//
//   request = "OPEN " PATH "\n"     open this list file, as File > Open does
//           | "SHOW\n"              nothing to open: bring the window up
//   answer  = "OK\n"                taken
//
// PATH is an absolute path ("/...") in UTF-8 of at most MaxPathBytes bytes, without
// control characters (so without the line break that ends the request).
// Anything else, or more than one request, is refused and the connection
// closed. Pure functions: bytes in, a verdict out.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace InstanceMessage {

inline constexpr qsizetype MaxPathBytes = 4096;
// The longest request: "OPEN ", the path, "\n".
inline constexpr qsizetype MaxRequestBytes = 5 + MaxPathBytes + 1;
inline constexpr char Answer[] = "OK\n";

struct Request {
    enum class Kind { Show, Open };
    Kind kind = Kind::Show;
    QString path;  // Open: the absolute path
};

enum class Status { Complete, Incomplete, Refused };

struct Parsed {
    Status status = Status::Incomplete;
    Request request;
};

// A request for that list file (empty: Show); empty bytes when the path
// could not travel (relative, too long, control characters).
QByteArray build(const QString& listFile);
// What the bytes received so far hold: a whole request (and nothing after
// it), not yet all of one, or something no request is.
Parsed parse(QByteArrayView bytes);

}  // namespace InstanceMessage
