#pragma once

#include <QImage>
#include <QString>

#include <vector>

// One compiled-in picture: its path inside the resource tree and how it is drawn.
struct Picture
{
    QString path; // relative to ":/images/"
    QImage (*draw)();
};

// Every picture of the resource tree, in no particular order.
const std::vector<Picture> &pictures();
