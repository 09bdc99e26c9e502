#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// What parlino-adpush does, apart from its command line.
namespace AdPush {

// The picture fitted into 400 x 40 with its proportions kept, the rest filled
// with its top-left colour, transparency flattened onto that colour.
QImage FitToBanner(const QImage& picture);
// The 16768 bytes of palette and pixels of a 400 x 40 picture in 256 colours:
// its own colours when it has no more, else a median-cut palette. There is no
// dithering, so a plain area stays one colour and the pane around the banner,
// filled with the first pixel's colour, meets the picture without a seam.
QByteArray QuantizeBanner(const QImage& banner);
// Both: what parlino-adpush sends for a picture.
QByteArray BannerImage(const QImage& picture);
// An ad name for a picture file and its record: the file's base name (letters,
// digits, "-", "_" and "." kept, at most 40 of them), "-", eight hex digits
// of the record's hash and ".AD". The same picture and address give the same
// name, so pushing it again finds the copy the program stored; a changed ad
// gets a new name.
QByteArray DefaultName(const QString& picturePath, const QByteArray& record);

struct Outcome {
    enum Kind { Sent, AlreadyStored, Failed } kind = Failed;
    QString error;
};
// Connects to host:port, sends the header, reads the reply and sends the
// record when it is asked for, each step waiting at most timeoutMs.
Outcome Push(const QString& host, quint16 port, const QByteArray& name, const QByteArray& record, bool compress,
             int timeoutMs);

}  // namespace AdPush
