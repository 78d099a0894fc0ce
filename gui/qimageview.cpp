/*
 * Passes the parent to QWidget and adds no behaviour.
 */
#include "gui/qimageview.h"

QImageView::QImageView(QWidget *parent)
    : QWidget(parent)
{}
