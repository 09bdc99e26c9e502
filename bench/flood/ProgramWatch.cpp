#include "ProgramWatch.h"

#include <QDir>

#include <algorithm>

Sample sampleOf(qint64 pid)
{
    Sample s;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) s.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    s.fds = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    return s;
}

ProbeReader::ProbeReader(const QString& path)
    : m_file(path)
{
}

std::vector<qint64> ProbeReader::take()
{
    std::vector<qint64> out;
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly)) return out;
    m_pending += m_file.readAll();
    qsizetype end = m_pending.lastIndexOf('\n');
    if (end < 0) return out;
    for (const QByteArray& line : m_pending.first(end).split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2) out.push_back(std::max<qint64>(0, parts[1].toLongLong()));
    }
    m_pending.remove(0, end + 1);
    return out;
}

qint64 percentile(std::vector<qint64> v, double p)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5));
    return v[at];
}
