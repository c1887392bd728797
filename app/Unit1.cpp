/*
 * Turns button clicks into calls on Query1, which must be filled in before the first click.
 * Insert, edit and remove open the query first; the moves, applyUpdates and post do not.
 */
#include "Unit1.h"

TForm1* Form1 = nullptr;

void TForm1::Button1Click(QObject*) { Query1->open(); }

void TForm1::Button2Click(QObject*) { Query1->first(); }

void TForm1::Button3Click(QObject*) { Query1->prior(); }

void TForm1::Button4Click(QObject*) { Query1->next(); }

void TForm1::Button5Click(QObject*) { Query1->last(); }

void TForm1::Button6Click(QObject*)
{
    Query1->open();
    Query1->insert();
}

void TForm1::Button7Click(QObject*)
{
    Query1->open();
    Query1->edit();
}

void TForm1::Button8Click(QObject*)
{
    Query1->open();
    Query1->remove();
}

void TForm1::Button9Click(QObject*) { Query1->applyUpdates(); }

void TForm1::Button10Click(QObject*) { Query1->post(); }
