#pragma once

#include <QDomElement>
#include <QString>

// One "guiObject" of a skin description: a named set of options from which the panel builds
// every item whose type names it. Only the attributes of its own type are read; a template of
// another type keeps its name and type alone.
struct GuiObjectTemplate
{
    explicit GuiObjectTemplate(const QDomElement &element);

    // The picture folder followed by the file name; an empty name stays empty.
    QString imagePath() const;
    // The picture folder followed by the second file name; without one, the first file name
    // as written.
    QString secondImagePath() const;
    void setFileName(const QString &file) { fileName = file; }
    void setSecondFileName(const QString &file) { secondFileName = file; }

    QString name;
    QString type;
    QString textColor;
    QString shadowColor;
    QString backgroundColor;
    QString align;
    int width = 0;
    int height = 0;
    int numMaps = 0;
    int width2 = 0;
    int height2 = 0;
    int handleXoffset = 0;
    int handleYoffset = 0;
    bool frame = false;
    bool useAlpha = false;
    bool pushStyle = false;
    bool mouseDisabled = false;
    bool informStyle = false;
    bool horizontal = false;
    bool textEditEnabled = true;
    bool mouseOpposite = false;
    QString fileName;
    QString secondFileName;

private:
    void readLabel(const QDomElement &element);
};
