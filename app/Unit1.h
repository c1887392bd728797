/*
 * Declares the window class through which a form description and the click handlers meet. The
 * description's component names lead through the Q_PROPERTY lines to the public pointer fields,
 * and its events lead to the public slots. The handlers then work on what the fields point to, so
 * the fields have to be filled before an event can arrive.
 */
#pragma once

#include "TButton.h"
#include "TDBEdit.h"
#include "TDBGrid.h"
#include "TDBNavigator.h"
#include "TDataSource.h"
#include "TForm.h"
#include "TLabel.h"
#include "TQuery.h"
#include "TTable.h"
#include "TUpdateSQL.h"

using db::TDataSource;
using db::TQuery;
using db::TTable;
using db::TUpdateSQL;
using ui::TButton;
using ui::TDBEdit;
using ui::TDBGrid;
using ui::TDBNavigator;
using ui::TLabel;

// The program's window. Its components and their settings come from the form
// description Unit1.form; the reader fills these fields and binds each
// button's OnClick to the handler of the same name.
class TForm1 : public ui::TForm {
    Q_OBJECT
    Q_PROPERTY(TTable* Table1 MEMBER Table1)
    Q_PROPERTY(TDataSource* DataSource1 MEMBER DataSource1)
    Q_PROPERTY(TDBGrid* DBGrid1 MEMBER DBGrid1)
    Q_PROPERTY(TDBNavigator* DBNavigator1 MEMBER DBNavigator1)
    Q_PROPERTY(TLabel* Label1 MEMBER Label1)
    Q_PROPERTY(TLabel* Label2 MEMBER Label2)
    Q_PROPERTY(TLabel* Label3 MEMBER Label3)
    Q_PROPERTY(TQuery* Query1 MEMBER Query1)
    Q_PROPERTY(TDataSource* DataSource2 MEMBER DataSource2)
    Q_PROPERTY(TDBGrid* DBGrid2 MEMBER DBGrid2)
    Q_PROPERTY(TDBNavigator* DBNavigator2 MEMBER DBNavigator2)
    Q_PROPERTY(TButton* Button1 MEMBER Button1)
    Q_PROPERTY(TDBEdit* DBEdit1 MEMBER DBEdit1)
    Q_PROPERTY(TButton* Button2 MEMBER Button2)
    Q_PROPERTY(TButton* Button3 MEMBER Button3)
    Q_PROPERTY(TButton* Button4 MEMBER Button4)
    Q_PROPERTY(TButton* Button5 MEMBER Button5)
    Q_PROPERTY(TLabel* Label4 MEMBER Label4)
    Q_PROPERTY(TLabel* Label5 MEMBER Label5)
    Q_PROPERTY(TUpdateSQL* UpdateSQL1 MEMBER UpdateSQL1)
    Q_PROPERTY(TButton* Button6 MEMBER Button6)
    Q_PROPERTY(TButton* Button7 MEMBER Button7)
    Q_PROPERTY(TButton* Button8 MEMBER Button8)
    Q_PROPERTY(TButton* Button9 MEMBER Button9)
    Q_PROPERTY(TButton* Button10 MEMBER Button10)

public:
    // Q_INVOKABLE puts the constructor into the meta-object, so that a form can be created by
    // QMetaObject::newInstance with its owner as the argument.
    Q_INVOKABLE explicit TForm1(QObject* owner = nullptr) : ui::TForm(owner) {}

    // MEMBER properties write straight into these fields, so a field's name and type must agree
    // with its Q_PROPERTY line. They stay null until they are assigned, and the handlers use
    // Query1 without testing it.
    TTable* Table1 = nullptr;
    TDataSource* DataSource1 = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    TDBNavigator* DBNavigator1 = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TQuery* Query1 = nullptr;
    TDataSource* DataSource2 = nullptr;
    TDBGrid* DBGrid2 = nullptr;
    TDBNavigator* DBNavigator2 = nullptr;
    TButton* Button1 = nullptr;
    TDBEdit* DBEdit1 = nullptr;
    TButton* Button2 = nullptr;
    TButton* Button3 = nullptr;
    TButton* Button4 = nullptr;
    TButton* Button5 = nullptr;
    TLabel* Label4 = nullptr;
    TLabel* Label5 = nullptr;
    TUpdateSQL* UpdateSQL1 = nullptr;
    TButton* Button6 = nullptr;
    TButton* Button7 = nullptr;
    TButton* Button8 = nullptr;
    TButton* Button9 = nullptr;
    TButton* Button10 = nullptr;

public slots:
    // Being slots, these can be found by name at run time. Renaming one compiles, but breaks the
    // link from a description that still has the old name.
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Button6Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Button8Click(QObject* Sender);
    void Button9Click(QObject* Sender);
    void Button10Click(QObject* Sender);
};

// Starts as null; personsMain passes it to createForm.
extern TForm1* Form1;
