#pragma once

#include <QString>

class QIODevice;
class QObject;
struct QMetaObject;

namespace ui {

// Reads a form description into a form: creates the components it lists,
// sets their properties, links them and lets them finish loading.
//
//     object Form1: TForm1
//       Caption = 'Form1'
//       Font.Height = -11
//       object Button1: TButton
//         Caption = 'Open'#13'query'
//         TabOrder = 4
//         OnClick = Button1Click
//       end
//       object Query1: TQuery
//         SQL.Strings = (
//           'Select * FROM Chelovek')
//         UpdateObject = UpdateSQL1
//       end
//     end
//
// The outer object is the root passed in (its class, or one it derives from,
// must be the one named). Every inner object is created by class name through
// the meta-object system: its class is registered with registerClass() and
// has a Q_INVOKABLE constructor taking the owner, (QObject* owner); the root
// is the owner of every component. A control (a QWidget) is placed on the
// enclosing control or the form; other components are children of the root.
//
// A property is a Qt property of the object whose name starts with an
// upper-case letter (the case of the name in the text does not matter);
// "Font.Height" sets Height on the object that the property Font holds, and
// "SQL.Strings = (...)" sets the string list property SQL. Values:
//   integers (-11, $FF), numbers (1.5), strings ('it''s', #13, 'a'#13'b',
//   'long' + 'text'), True and False, identifiers (an enumeration's key; a
//   component's name for a QObject-pointer property; a method of the root for
//   a TNotifyEvent property; else a string), sets ([fsBold, fsItalic]: a
//   flags property or a string list) and lists (('a' 'b'): a string list).
//
// Order: components are created in the order of the text and given their
// properties there; links to components and handlers are resolved once all
// exist; then every object, the root first, finishes loading in creation
// order: a Q_INVOKABLE loaded() is called where the class has one (loading()
// before its properties are set likewise). An exception from loaded()
// propagates as it is and later objects are not loaded. When the root has a
// property named like a component that holds a pointer to its class (a
// form's field), it is set as soon as the component exists.
//
// Errors in the text and in what it names are EReadError, with the line and
// column, the component and the property.
class TFormReader {
public:
    // Makes a class known under its name without namespace ("db::TTable" as TTable).
    static void registerClass(const QMetaObject& metaObject);
    static const QMetaObject* findClass(const QString& name);

    // sourceName names the description in error messages; it may be empty.
    static void read(QObject& root, const QString& description, const QString& sourceName = {});
    // The device holds the description in UTF-8.
    static void read(QObject& root, QIODevice& device, const QString& sourceName = {});
};

} // namespace ui
