#pragma once

#include "portmapping/PortMapping.h"

#include <QByteArray>

// How portmap_probe reports each result on its standard output: one JSON
// object a line, so that the lab tests read exactly what the mapper got.
QByteArray EncodeReport(const PortMappingResult& result);
PortMappingResult DecodeReport(const QByteArray& line);
