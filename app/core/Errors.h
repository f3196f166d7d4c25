// The failure types every layer throws. Each carries a text that is already localised (or a
// localisation key where a caller looks it up), never a secret.
#pragma once

#include <QString>

#include <exception>
#include <string>

class AppException : public std::exception {
public:
    explicit AppException(QString message)
        : message_(std::move(message))
        , what_(message_.toStdString()) {}

    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString message_;
    std::string what_;
};

// Input that does not have the required form; carries exactly one message for the user.
class FormatException : public AppException {
public:
    using AppException::AppException;
};

// An operation called at a moment when it cannot run.
class StateError : public AppException {
public:
    using AppException::AppException;
};

// A value of the wrong type where a record is decoded.
class TypeError : public AppException {
public:
    using AppException::AppException;
};
