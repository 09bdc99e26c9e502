#pragma once

// A model of the windowed transfer (docs/file-transfer.md) between two
// processes, built from its pure parts as the file connection will use
// them: the offer's fields, WANT / FROM / DATA / MORE / DONE
// (WindowedProtocol), both windows (WindowedFlow), the content digest
// before the offer and over every byte received, a partial file put in place
// at the end (PartialFiles), every message in a sealed frame (SealedStream),
// the sender writing no more than WindowedFlow::WriteAhead ahead of its
// socket. What it leaves out: the sealing handshake (both ends start on a
// fixed key), the user's dialogs and the progress windows. It shows what the
// design reaches through the same delayed link, before the program speaks it.

#include <QString>

#include <functional>

// Listens on address:port, takes one offer and saves it to target; 0 when
// the file came whole and its digest matched.
int ReceiveWindowedModel(const QString& address, quint16 port, const QString& target,
                         const std::function<void()>& ready);

// Offers the file from bindAddress to address:port and sends it; prints
// "model MiB/s" (from the digest of the file, before the connect, to DONE).
int SendWindowedModel(const QString& path, const QString& bindAddress, const QString& address, quint16 port);
