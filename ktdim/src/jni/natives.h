// The engine's natives under their standard JNI names, in the order of the
// registration table. Natives of static Java methods take the class, the
// others the object.
#ifndef KTDIM_JNI_NATIVES_H
#define KTDIM_JNI_NATIVES_H

#include <jni.h>

extern "C" {

// com/tarvex/qel/vantix/engine/Driver
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_Driver_killDriver(JNIEnv*, jclass, jlong);
// The table binds this as (JI)V. The class argument is supplied by the machine and does not appear
// in the signature string.
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_Driver_setDriverRetryDelay(JNIEnv*, jclass, jlong, jint);

// com/tarvex/qel/vantix/engine/NativeDriverShim
JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getPublicationShim(JNIEnv*, jobject,
                                                                                              jlong);
// Returns a Java object typed SubscriptionShim in the table. The C++ type is plain jobject, so
// only the signature string states the class.
JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getSubscriptionShim(JNIEnv*, jobject,
                                                                                               jlong);
// The jobject after the jlong is an XmlDocument, as is the result. The shutdown and getSchema
// natives share this shape, so the compiler cannot notice if their functions are swapped in the
// table.
JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_init(JNIEnv*, jobject, jlong, jobject);
// The only native of this class without a leading jlong argument; it returns a jlong instead. Its
// signature is (Ljava/lang/String;[J)J.
JNIEXPORT jlong JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_nativeConstructor(JNIEnv*, jobject,
                                                                                           jstring, jlongArray);
JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_shutdown(JNIEnv*, jobject, jlong,
                                                                                    jobject);
JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getSchema(JNIEnv*, jobject, jlong,
                                                                                     jobject);
// Takes two jlong values, (JJ)V, so their order is not protected by types on either side.
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_destroy(JNIEnv*, jobject, jlong, jlong);

// com/tarvex/qel/vantix/engine/NativePublicationShim
JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativePublicationShim_init(JNIEnv*, jobject, jlong,
                                                                                     jobject);
// The last argument is an XmlCommandProcessor, unlike the XmlDocument of init above, though both
// are jobject here. The distinction exists only in the signature string.
JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativePublicationShim_start(JNIEnv*, jobject, jlong,
                                                                                      jobject);

// com/tarvex/qel/vantix/engine/NativeQuery
JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeQuery_query(JNIEnv*, jobject, jlong, jobject);

// com/tarvex/qel/vantix/engine/NativeSubscriptionShim
JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeSubscriptionShim_execute(JNIEnv*, jobject, jlong,
                                                                                         jobject, jobject);
// Three classes have a native called init. The class part of the function name keeps them apart
// here, while in the table the class row does.
JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeSubscriptionShim_init(JNIEnv*, jobject, jlong,
                                                                                      jobject);

// com/tarvex/qel/vantix/engine/NativeToJavaSAX
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_NativeToJavaSAX_parse(JNIEnv*, jobject, jlong);

// com/tarvex/qel/vantix/engine/JavaToNativeSAX
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_characters(JNIEnv*, jobject, jlong,
                                                                                  jcharArray, jint, jint);
// Takes the whole array with no offset or length, in contrast to characters, which has two jint
// arguments for them.
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_comment(JNIEnv*, jobject, jlong,
                                                                               jcharArray);
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_endDocument(JNIEnv*, jobject, jlong);
// The name arrives as a char array, (J[C)V, whereas the opposite direction, NativeToJavaSAX, hands
// Java a String for the same event.
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_endElement(JNIEnv*, jobject, jlong,
                                                                                  jcharArray);
// Three arrays of the same type follow the jlong, so their meaning depends on position alone; a
// swapped pair would still compile and register.
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_notationDecl(JNIEnv*, jobject, jlong,
                                                                                    jcharArray, jcharArray,
                                                                                    jcharArray);
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_processingInstruction(JNIEnv*, jobject,
                                                                                             jlong, jcharArray,
                                                                                             jcharArray);
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_startDocument(JNIEnv*, jobject, jlong);
// Two char arrays and a jint, (J[C[CI)V. The element name is an array here too, which is why this
// differs from the String, array and int that NativeToJavaSAX passes to its Java method of the
// same name.
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_startElement(JNIEnv*, jobject, jlong,
                                                                                    jcharArray, jcharArray, jint);
// Four arrays, one more than notationDecl, giving (J[C[C[C[C)V.
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_unparsedEntityDecl(JNIEnv*, jobject, jlong,
                                                                                          jcharArray, jcharArray,
                                                                                          jcharArray, jcharArray);

// com/tarvex/qel/vantix/engine/ConfigAbstraction
JNIEXPORT jstring JNICALL Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_getDriverPassword(JNIEnv*, jclass,
                                                                                              jlong);
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_setDriverThreadID(JNIEnv*, jclass, jlong,
                                                                                            jboolean);

// com/tarvex/qel/vantix/engine/event/DSEUtil
JNIEXPORT jbyteArray JNICALL Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s1(JNIEnv*, jclass, jbyteArray,
                                                                               jbyteArray);
// Has exactly the signature of s1, so only the name in the table tells the two apart.
JNIEXPORT jbyteArray JNICALL Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s2(JNIEnv*, jclass, jbyteArray,
                                                                               jbyteArray);

// com/tarvex/qel/sivlog/JNIErrorStream
JNIEXPORT void JNICALL Java_com_tarvex_qel_sivlog_JNIErrorStream_write(JNIEnv*, jobject, jint);
// The array is followed by two jint values and a jboolean, (BIIZ after the opening bracket of the
// array type, with no leading jlong as the SAX natives have.
JNIEXPORT void JNICALL Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes(JNIEnv*, jobject, jbyteArray, jint,
                                                                           jint, jboolean);

// com/tarvex/qel/vantix/engine/ErrorLog
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_ErrorLog_logStatusData(JNIEnv*, jclass, jint, jbyteArray);
}

#endif
